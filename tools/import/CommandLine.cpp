/*
 * Turns the import tool's arguments into a Request and supplies its help text. Options are read
 * until "--", and names are collected and checked after the loop. Any missing name falls back to
 * the data file beside the program.
 */
#include "CommandLine.h"

#include "DbError.h"

namespace importer {

namespace {

constexpr const char* DataFileName = "computerdb.accdb";

} // namespace

Request parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& programFolder)
{
    Request request;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // --help only sets the flag and parsing goes on, so an unknown option or too many files
        // still throws even with --help present.
        if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            request.help = true;
        } else if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            throw db::Error("Unknown option \"" + argument +
                            "\". Run computerdb-import --help "
                            "to see how to use it");
        } else {
            files.push_back(argument);
        }
    }
    // Empty names are refused even after "--", and this check comes before the count is checked.
    for (const std::string& file : files)
        if (file.empty())
            throw db::Error("An empty file name was given: name the Access file and, if you "
                            "want, the new file. Run computerdb-import --help to see how to use "
                            "it");
    if (files.size() > 2)
        throw db::Error("Too many files named: give the Access file and, if you want, the new "
                        "file. Run computerdb-import --help to see how to use it");
    // programFolder is joined without a separator, so it must already end in one. With no names,
    // source and target are both beside, which means an in-place conversion. With one name a, the
    // source is a and the target is beside; with names a and b, the source is a and the target is
    // b.
    const std::string beside = programFolder + DataFileName;
    request.source = files.empty() ? beside : files[0];
    request.target = files.size() == 2 ? files[1] : beside;
    return request;
}

std::string usageText()
{
    // The raw literal starts right after R"(, so the text begins with the usage line and ends with
    // a newline.
    return R"(Usage: computerdb-import [ACCESS-FILE [NEW-FILE]]

Converts the products table (tblProducts) of a Microsoft Access database
(.accdb, or .mdb of an older Access) into the program's own format.

  computerdb-import
      Converts the computerdb.accdb beside the program in place. The Access
      original is first kept, byte for byte, as computerdb.access-backup.accdb
      (or -2, -3 ... when that name is taken).
  computerdb-import ACCESS-FILE
      Converts ACCESS-FILE into a new computerdb.accdb beside the program.
  computerdb-import ACCESS-FILE NEW-FILE
      Converts ACCESS-FILE into the new file NEW-FILE.

The Access file is only read. An existing file is never replaced, except the
Access file itself when it is converted in place, and then only after its
backup is made. When the Access file is a link, the file it links to is
converted where it lives, its backup is kept beside it, and the link stays.
The new file is written unseen (or under a hidden temporary name, which a later
run removes if this one is cut off), read back and compared with the Access
file (row count and a checksum of every value), and only then given its name.

Types: Short and Long Text become text, an empty text stays apart from an empty
(null) field; Currency keeps its four decimals; Yes/No becomes 0 or 1; whole
numbers stay whole. Other columns of the table are not copied.

Options:
  -h, --help   show this text

Exit status: 0 when converted, 1 when not (the message says why), 2 for a
wrong command line.
)";
}

} // namespace importer
