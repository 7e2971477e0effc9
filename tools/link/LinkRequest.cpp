/*
 * Turns the tool's arguments into a LinkRequest and supplies the help text. parseLinkCommandLine
 * makes one pass that separates options from positional arguments. It returns at once when help is
 * asked. Otherwise it checks the positional count, rejects a connection that holds a password, and
 * fills in the data file. linkUsageText returns fixed text that main prints for --help.
 */
#include "LinkRequest.h"

#include "DbError.h"
#include "LinkConnection.h"

namespace linker {

LinkRequest parseLinkCommandLine(const std::vector<std::string>& arguments,
                                 const std::string& programFolder)
{
    LinkRequest request;
    std::vector<std::string> rest;
    // After "--", every argument is positional, even one that starts with '-', as in "--
    // -odd.accdb".
    bool optionsEnded = false;
    const std::string seeHelp = ". Run computerdb-link --help to see how to use it";
    for (const std::string& argument : arguments) {
        // Options may come before or after the positionals. A lone "-" has size 1, so it falls
        // through to rest and is not taken as an option.
        if (!optionsEnded && (argument == "--help" || argument == "-h"))
            request.help = true;
        else if (!optionsEnded && argument == "--upload")
            request.upload = true;
        else if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
            throw db::Error("Unknown option \"" + argument + "\"" + seeHelp);
        else
            rest.push_back(argument);
    }
    // Help skips every later check, so "--help" with missing or extra positionals still shows the
    // text. An unknown option has already thrown in the loop.
    if (request.help)
        return request;
    // An empty first argument such as "" counts as no connection at all.
    if (rest.empty() || rest[0].empty())
        throw db::Error("Name the server's connection, such as \"host=db.example.org "
                        "dbname=shop\"" +
                        seeHelp);
    // For example, "CONN a.accdb b.accdb" gives three positionals and is refused.
    if (rest.size() > 2)
        throw db::Error("Too many arguments: give the connection and, if you want, the data "
                        "file" +
                        seeHelp);
    if (rest.size() == 2 && rest[1].empty())
        throw db::Error("An empty file name was given" + seeHelp);
    request.connection = rest[0];
    // Checked here so that a password is refused while parsing, before any file or server is
    // touched; main then exits with 2.
    db::pg::requireNoPassword(request.connection);
    // programFolder is joined without a separator, so it must end with one: "/opt/cdb/" gives
    // "/opt/cdb/computerdb.accdb".
    request.dataFile = rest.size() == 2 ? rest[1] : programFolder + "computerdb.accdb";
    return request;
}

std::string linkUsageText()
{
    return R"(Usage: computerdb-link [--upload] CONNECTION [DATA-FILE]

Makes the data file a link to the products table on a PostgreSQL server, so
that several desks can work on one table. CONNECTION is a libpq connection
string, as key=value pairs ("host=db.example.org dbname=shop user=clerk") or
as a URI ("postgresql://clerk@db.example.org/shop"). DATA-FILE is the
computerdb.accdb beside this tool unless another is named.

  computerdb-link CONNECTION
      Links to the table tblproducts that the server already holds. The data
      file must hold no products (they would be left behind): use --upload.
      One that holds only the sample products the package installs is linked
      and kept as the backup.
  computerdb-link --upload CONNECTION
      Copies the products of the data file to the server first: makes the
      table there when it is missing (refuses when it already holds rows),
      copies every row in one transaction and checks the copy (row count and a
      checksum of every value, row by row) before it is committed.

The connection never holds a password: one that does is refused. Keep the
password in libpq's password file (~/.pgpass, or the file passfile= names) or
a service file (~/.pg_service.conf, then service=NAME), or log in with a
client certificate. A server reached over the network without
sslmode=verify-full is warned about, unless the connection sets sslmode.
On PostgreSQL 15 the role that uploads must own the database
(createdb --owner=ROLE).

The data file is replaced by the link only once all is done; the original is
kept beside it, byte for byte, as computerdb.before-link.accdb (or -2, -3 ...).
The link is written unseen and read back before it takes the file's name.
Close the program at every desk before linking.

Options:
  --upload     copy the products to the server first
  -h, --help   show this text

Exit status: 0 when linked, 1 when not (the message says why), 2 for a wrong
command line or a connection that holds a password.
)";
}

} // namespace linker
