// Converting a genuine Access file into our format: the values, the check
// against the source, the backup, and the files it must never replace.

#include "AccessTestFiles.h"
#include "Conversion.h"
#include "DbError.h"
#include "ProductChecksum.h"
#include "ProgressPrinter.h"
#include "TADOConnection.h"
#include "TestData.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using accesstest::fixture;

namespace {

// Every column in insertion order, with text quoted and the storage class of price beside it, so
// NULL versus empty text or a changed type shows in the output.
constexpr const char* AllColumns =
    "SELECT code, quote(category), quote(item), warranty, price, typeof(price), stock, sale FROM "
    "tblProducts ORDER BY rowid";

// P006's price reads 922337203685478.0 in this output, though the stored double is
// 922337203685477.625; ExactPrices checks the stored values exactly. P005's missing price has type
// null.
const char* const ConvertedRows = "P001|'Laptop'|'ThinkPad T14'|24|1299.99|real|5|1\n"
                                  "P002|'Monitor'|'27\" 4K Écran – Café ☕'|36|349.5|real|0|0\n"
                                  "P003|'Cable'|'USB-C cable 1m'|NULL|0.0001|real|1200|0\n"
                                  "P004|NULL|'Refund adjustment'|0|-15.25|real|NULL|1\n"
                                  "P005|''|''|12|NULL|null|7|0\n"
                                  "P006|'Server'|'Big box 日本語'|60|922337203685478.0|real|"
                                  "2147483647|1\n";

// Each price is the double nearest the exact amount in the Access file.
constexpr const char* ExactPrices =
    "SELECT count(*) FROM tblProducts WHERE price IN (1299.99, 349.5, 0.0001, -15.25, "
    "922337203685477.5807)";

// status is the tool's exit code, or -1 when the pipe could not be opened or the process ended
// other than by exiting, for example on a signal.
struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool with the shell, output and errors together.
ToolRun runTool(const std::string& tool, const std::string& arguments)
{
    // Only the tool path is quoted here. Arguments go to the shell as given, so callers quote
    // paths themselves with quotedPath, and 2>&1 merges errors into the captured output.
    const std::string command = "'" + tool + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    // fgets reads at most 511 characters per call, so a longer line arrives in several pieces,
    // each appended in order.
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    // pclose gives a wait status, which WIFEXITED and WEXITSTATUS then decode.
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string quotedPath(const std::string& path)
{
    return "'" + path + "'";
}

// Each test gets a fresh copy of products-v2010.accdb, and TearDown requires its bytes unchanged
// unless a test resets m_sourceChecksum.
class AccessImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        accesstest::copyFile(fixture("products-v2010.accdb"), m_source);
        m_sourceChecksum = testdata::fileChecksum(m_source);
    }
    void TearDown() override { EXPECT_EQ(testdata::fileChecksum(m_source), m_sourceChecksum); }

    testdata::TempDir m_folder;
    std::string m_source = m_folder.file("products.accdb");
    std::string m_sourceChecksum;
};

} // namespace

TEST_F(AccessImport, ConvertsEveryValueAndChecksItAgainstTheSource)
{
    const std::string target = m_folder.file("computerdb.accdb");
    // Converting to a new name, so no backup is expected and the source stays in place.
    const importer::Conversion done = importer::convertAccessFile(m_source, target);

    EXPECT_EQ(testdata::queryRows(target, AllColumns), ConvertedRows);
    // A count of 5 means all five listed prices match the stored doubles exactly, P006's included.
    EXPECT_EQ(testdata::queryRows(target, ExactPrices), "5\n");
    EXPECT_EQ(done.checksum.rows(), 6u);
    EXPECT_TRUE(done.backup.empty());
    EXPECT_TRUE(done.ignoredColumns.empty());
    ASSERT_EQ(done.inexactPrices.size(), 1u);
    // At this magnitude doubles are 0.125 apart, so .5807 becomes .6250, the nearer of .5 and
    // .625; the report starts with the product's code.
    EXPECT_EQ(done.inexactPrices[0], "P006: 922337203685477.5807 -> 922337203685477.6250");
    // Only the source and the new file: no temporary file is left.
    EXPECT_EQ(accesstest::folderListing(m_folder.path()), "computerdb.accdb products.accdb");
    // The result is a data file of ours, which the program can change.
    db::TADOConnection connection;
    connection.setConnectionString(testdata::connectionStringFor(target));
    connection.Open();
    EXPECT_TRUE(connection.WriteRefusal().empty());
    EXPECT_FALSE(connection.ReadOnly());
}

TEST_F(AccessImport, NeverReplacesAnExistingFile)
{
    // An existing data file stands at the target. The conversion must throw and leave it byte for
    // byte, with no stray file beside it.
    const std::string target = m_folder.file("taken.accdb");
    testdata::makeDataFile(target, testdata::SmallRows);
    const std::string before = testdata::fileChecksum(target);
    try {
        importer::convertAccessFile(m_source, target);
        ADD_FAILURE() << "the conversion replaced a file";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("already exists, and this tool never replaces a file"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(testdata::fileChecksum(target), before);
    EXPECT_EQ(accesstest::folderListing(m_folder.path()), "products.accdb taken.accdb");
}

TEST_F(AccessImport, LeavesNothingBehindWhenTheSourceCannotBeConverted)
{
    // An encrypted file and one the converter cannot take; each is tried in place and to a new
    // name, and both attempts must throw.
    for (const char* name : {"mdbreader-encrypted-agile.accdb", "jackcess-testV2007.accdb"}) {
        SCOPED_TRACE(name);
        const std::string source = m_folder.file(name);
        accesstest::copyFile(fixture(name), source);
        const std::string checksum = testdata::fileChecksum(source);
        EXPECT_THROW(importer::convertAccessFile(source, source), db::Error);
        EXPECT_THROW(importer::convertAccessFile(source, m_folder.file("new.accdb")), db::Error);
        EXPECT_EQ(testdata::fileChecksum(source), checksum);
        // Removed so that the listing that follows can only find leftovers of the conversion.
        std::filesystem::remove(source);
        // No backup, no temporary file, no new file.
        EXPECT_EQ(accesstest::folderListing(m_folder.path()), "products.accdb");
    }
}

// Returns the db::Error message, or "converted" when work finishes; other exceptions are not
// caught.
std::string failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const db::Error& e) {
        return e.what();
    }
    return "converted";
}

// The folder may be written but the file may not: the file is not taken from
// its owners by a new one in its place, at this try or any other.
TEST_F(AccessImport, InPlaceOnAFileThisUserMayNotWriteSaysSoAndChangesNothing)
{
    // With the source at 0444 and the folder at 0755, the folder may be written by its owner and
    // the file by no one, so only the file's mode blocks the replacement.
    ASSERT_EQ(::chmod(m_source.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
    // Under root the folder is given to the nobody user, who can then write the folder but, at
    // 0444, still not the file.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(m_folder.path().c_str(), faults::NobodyId, faults::NobodyId), 0);
    }
    // Run twice, so a first refused attempt is shown to leave nothing that changes the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const faults::ChildResult child = faults::runAsNobody(
            [&] { return failureOf([&] { importer::convertAccessFile(m_source, m_source); }); });
        ASSERT_TRUE(child.ran) << child.output;
        EXPECT_EQ(child.output, "The data file \"" + m_source +
                                    "\" is read-only for you, so it cannot be replaced by its "
                                    "conversion; nothing was changed. Allow writing to it and "
                                    "try again");
    }
    // The folder still holds the source alone: no backup, no temporary, no replacement.
    EXPECT_EQ(accesstest::folderListing(m_folder.path()), "products.accdb");
}

// Another program put a file in the original's place while it was being
// converted: that is what happened, not damage.
TEST_F(AccessImport, InPlaceOriginalReplacedMeanwhileIsCalledReplaced)
{
    const std::string other = m_folder.file("other.accdb");
    bool replaced = false;
    const std::string said = failureOf([&] {
        // The progress callback swaps the source for an .mdb fixture on its first call; the flag
        // keeps later calls from doing it again.
        importer::convertAccessFile(m_source, m_source, [&](const std::string&, size_t, size_t) {
            if (replaced)
                return;
            accesstest::copyFile(fixture("jackcess-test2V2003.mdb"), other);
            // A rename, so a different file now sits under the source's name, as another program
            // would leave it.
            std::filesystem::rename(other, m_source);
            replaced = true;
        });
    });
    EXPECT_TRUE(replaced);
    EXPECT_EQ(said, "The file \"" + m_source +
                        "\" has been replaced by another file while the conversion ran, so nothing "
                        "was changed. Try again once nothing else changes it");
    EXPECT_EQ(testdata::fileChecksum(m_source),
              testdata::fileChecksum(fixture("jackcess-test2V2003.mdb")));
    EXPECT_EQ(accesstest::folderListing(m_folder.path()), "products.accdb");
    // The source is now the .mdb fixture, so TearDown must expect its checksum.
    m_sourceChecksum = testdata::fileChecksum(m_source);
}

TEST(AccessImportChecksum, TellsApartValuesThatLookAlike)
{
    using db::access::ProductRow;
    const ProductRow base = {std::string("C1"), std::string(""), db::Value{}, std::int64_t{1}, 1.0,
                             std::int64_t{0},   std::int64_t{0}};
    // Five copies of base, each then differing in a single field; every hash must differ from the
    // reference.
    std::vector<ProductRow> variants(5, base);
    variants[0][1] = db::Value{};        // null instead of empty text
    variants[1][3] = 1.0;                // real instead of integer
    variants[2][3] = std::string("1");   // text instead of integer
    variants[3][0] = std::string("c1");  // letter case
    variants[4][4] = 1.0000000000000002; // the last bit of a price
    importer::ProductChecksum reference;
    reference.add(base);
    for (const ProductRow& variant : variants) {
        importer::ProductChecksum other;
        other.add(variant);
        EXPECT_NE(other.hash(), reference.hash());
    }
}

TEST(AccessImportProgress, ShowsLargeTablesOnlyAndAboutEveryTenthInALog)
{
    char* text = nullptr;
    size_t size = 0;
    // open_memstream collects the output in memory. text and size are only final after fclose, and
    // the test must then free text itself.
    std::FILE* out = ::open_memstream(&text, &size);
    importer::ProgressPrinter progress(out, false);
    // The 4999-product table prints nothing: the first printed line is already about the
    // 20000-product table.
    for (size_t done = 1; done <= 4999; ++done)
        progress("Copying", done, 4999);
    for (const char* step : {"Copying", "Checking"})
        for (size_t done = 1; done <= 20000; ++done)
            progress(step, done, 20000);
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    // 22 lines across the two 20000-product steps, from product 1 at 0% up to product 20000 at
    // 100%.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 22);
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "Copying 1 of 20000 products (0%)");
    EXPECT_NE(printed.find("Copying 20000 of 20000 products (100%)\nChecking 1 of 20000"),
              std::string::npos);
}

// The tool itself, run from a folder of its own, as a user would beside the program.
class AccessImportTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built tool is copied into the temporary folder and made executable, so that, run
        // without a file name, it works on computerdb.accdb in that folder.
        std::filesystem::copy_file(CDB_IMPORT_TOOL, m_tool);
        std::filesystem::permissions(m_tool, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }

    testdata::TempDir m_folder;
    std::string m_tool = m_folder.file("computerdb-import");
    std::string m_dataFile = m_folder.file("computerdb.accdb");
};

TEST_F(AccessImportTool, ConvertsTheFileBesideTheProgramInPlaceKeepingTheOriginal)
{
    accesstest::copyFile(fixture("products-v2010.accdb"), m_dataFile);
    const std::string original = testdata::fileChecksum(m_dataFile);

    const ToolRun run = runTool(m_tool, "");
    EXPECT_EQ(run.status, 0) << run.output;
    // The backup takes the data file's name with .access-backup added and keeps the original
    // bytes.
    EXPECT_NE(run.output.find("Kept the Access original as " + m_folder.path() +
                              "/computerdb.access-backup.accdb"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(testdata::fileChecksum(m_folder.file("computerdb.access-backup.accdb")), original);
    EXPECT_EQ(testdata::queryRows(m_dataFile, AllColumns), ConvertedRows);

    // Run again: the file is ours now, nothing to convert, nothing touched.
    const std::string converted = testdata::fileChecksum(m_dataFile);
    // On the second run the file is already converted, so the tool exits 1 and leaves the file and
    // the folder as they were.
    const ToolRun again = runTool(m_tool, "");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("is already in the program's format"), std::string::npos)
        << again.output;
    EXPECT_EQ(testdata::fileChecksum(m_dataFile), converted);
    EXPECT_EQ(accesstest::folderListing(m_folder.path()),
              "computerdb-import computerdb.accdb computerdb.access-backup.accdb");
}

TEST_F(AccessImportTool, AnotherBackupNeverReplacesAnOlderOne)
{
    // An older backup already takes the first name, so the new one must be numbered -2.
    accesstest::copyFile(fixture("jackcess-testV1997.mdb"),
                         m_folder.file("computerdb.access-backup.accdb"));
    const std::string older =
        testdata::fileChecksum(m_folder.file("computerdb.access-backup.accdb"));
    accesstest::copyFile(fixture("products-v2010.accdb"), m_dataFile);

    const ToolRun run = runTool(m_tool, quotedPath(m_dataFile));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(testdata::fileChecksum(m_folder.file("computerdb.access-backup.accdb")), older);
    EXPECT_EQ(testdata::fileChecksum(m_folder.file("computerdb.access-backup-2.accdb")),
              testdata::fileChecksum(fixture("products-v2010.accdb")));
}

TEST_F(AccessImportTool, HelpAndErrorsSayWhatToDo)
{
    struct Case {
        std::string arguments;
        int status;
        std::string expected;
    };
    // Usage errors exit 2, problems with a file exit 1 and help exits 0. An empty second name is
    // refused even though the first names a readable file.
    const Case cases[] = {
        {"--help", 0, "Usage: computerdb-import [ACCESS-FILE [NEW-FILE]]"},
        {"--frobnicate", 2, "Unknown option \"--frobnicate\". Run computerdb-import --help"},
        {"a b c", 2, "Too many files named"},
        // Refused before any work, not at the end of it.
        {quotedPath(fixture("products-v2010.accdb")) + " ''", 2, "An empty file name was given"},
        {"''", 2, "An empty file name was given"},
        {"", 1, "computerdb.accdb\" does not exist"},
        {quotedPath(fixture("mdbreader-encrypted-agile.accdb")) + " x.accdb", 1,
         "is encrypted or protected by a password, so it cannot be read"},
        {quotedPath(CDB_IMPORT_TOOL) + " x.accdb", 1, "is not a Microsoft Access database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = runTool(m_tool, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
}

TEST_F(AccessImportTool, ConvertsALinkedFileWhereItLivesAndKeepsTheLink)
{
    // As in the Debian package: the data file beside the program links elsewhere.
    const std::string lives = m_folder.file("var");
    std::filesystem::create_directory(lives);
    const std::string real = lives + "/computerdb.accdb";
    accesstest::copyFile(fixture("products-v2010.accdb"), real);
    const std::string original = testdata::fileChecksum(real);
    // A relative link, resolved against the folder that holds it.
    std::filesystem::create_symlink("var/computerdb.accdb", m_dataFile);

    const ToolRun run = runTool(m_tool, "");
    EXPECT_EQ(run.status, 0) << run.output;
    // The link itself survives and still points where it did, while the file it names is converted
    // and backed up in var as a regular file.
    ASSERT_TRUE(std::filesystem::is_symlink(m_dataFile));
    EXPECT_EQ(std::filesystem::read_symlink(m_dataFile), "var/computerdb.accdb");
    EXPECT_EQ(testdata::queryRows(real, AllColumns), ConvertedRows);
    const std::string backup = lives + "/computerdb.access-backup.accdb";
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(backup)));
    EXPECT_EQ(testdata::fileChecksum(backup), original);
    EXPECT_EQ(accesstest::folderListing(m_folder.path()), "computerdb-import computerdb.accdb var");
    EXPECT_EQ(accesstest::folderListing(lives), "computerdb.accdb computerdb.access-backup.accdb");
}

TEST_F(AccessImportTool, RemovesTemporariesOfConversionsThatWereCutOffAndSaysSo)
{
    accesstest::copyFile(fixture("products-v2010.accdb"), m_dataFile);
    // A process that has ended, and this one, which still runs.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string prefix = m_folder.file(".computerdb.accdb.import-");
    const std::string stale = prefix + std::to_string(ended) + "-0.tmp";
    // This test's own pid stands for a conversion that still runs, whose temporary must be kept.
    const std::string live = prefix + std::to_string(::getpid()) + "-0.tmp";
    // Each is made as an empty data file under the tool's temporary naming pattern.
    for (const std::string& name : {stale, stale + "-journal", live})
        testdata::makeDataFile(name, "");

    const ToolRun run = runTool(m_tool, "");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const std::string& name : {stale, stale + "-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
        EXPECT_NE(run.output.find("Removed " + name + ", a temporary file left by a conversion"),
                  std::string::npos)
            << run.output;
    }
    EXPECT_TRUE(std::filesystem::exists(live));
}

TEST_F(AccessImportTool, AConversionCutOffLeavesNothingAndTheNextOneNoSecondBackup)
{
    accesstest::copyFile(fixture("products-v2010.accdb"), m_dataFile);
    const std::string original = testdata::fileChecksum(m_dataFile);
    // Killed with the new file written and being checked: the last moment
    // before it would be given its name.
    const pid_t child = ::fork();
    // The child converts in place and kills itself at the first Checking progress call; _exit runs
    // only if the conversion returns first.
    if (child == 0) {
        importer::convertAccessFile(m_dataFile, m_dataFile,
                                    [](const std::string& step, size_t, size_t) {
                                        if (step == "Checking")
                                            ::raise(SIGKILL);
                                    });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a child that died by a signal reached the Checking step.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(testdata::fileChecksum(m_dataFile), original);
    // The original is untouched and its backup already exists, and no converted file has taken the
    // name.
    EXPECT_EQ(accesstest::folderListing(m_folder.path()),
              "computerdb-import computerdb.accdb computerdb.access-backup.accdb");

    // The rerun converts and finds the backup already there, so there is still one backup, with
    // the original bytes, and no -2 copy.
    const ToolRun run = runTool(m_tool, "");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(testdata::queryRows(m_dataFile, AllColumns), ConvertedRows);
    EXPECT_EQ(testdata::fileChecksum(m_folder.file("computerdb.access-backup.accdb")), original);
    EXPECT_EQ(accesstest::folderListing(m_folder.path()),
              "computerdb-import computerdb.accdb computerdb.access-backup.accdb");
}

TEST_F(AccessImportTool, DamagedFilesGetTheToolsMessageAloneAndQuickly)
{
    // The fixture's checksum is compared at the end to show the damaged copies were made without
    // touching it.
    const std::string products = testdata::fileChecksum(fixture("products-v2010.accdb"));
    std::string bytes;
    {
        std::ifstream in(fixture("products-v2010.accdb"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A property block of the catalog whose first record claims no length:
    // libmdb would loop on it, allocating, for ever.
    std::string endlessProperties = bytes;
    const auto block = endlessProperties.find(std::string("MR2\0", 4));
    // The marker must be present, so that replacing four bytes after it stays inside the file.
    ASSERT_NE(block, std::string::npos);
    endlessProperties.replace(block + 4, 4, std::string(4, '\0'));
    std::string unknownVersion = bytes;
    unknownVersion[0x14] = 0x7f;
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"endless properties", endlessProperties,
         "is damaged: the properties in its list of tables"},
        {"unknown version", unknownVersion, "cannot be opened: it is damaged"},
        {"cut short", bytes.substr(0, bytes.size() / 2), "is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = m_folder.file(std::string(c.name) + ".accdb");
        {
            std::ofstream out(damaged, std::ios::binary);
            out << c.bytes;
        }
        // Under timeout 5, a tool that never ends is killed and the status becomes 124 rather than
        // 1, so a loop fails the test instead of hanging it.
        const ToolRun run = runTool("timeout", "5 '" + m_tool + "' '" + damaged + "' new.accdb");
        EXPECT_EQ(run.status, 1) << run.output;
        // One line, the tool's own, with the way to mend the file.
        EXPECT_EQ(run.output.rfind("computerdb-import: ", 0), 0u) << run.output;
        // Exactly one newline means a single line of output.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("run Compact and Repair"), std::string::npos) << run.output;
        std::filesystem::remove(damaged);
    }
    EXPECT_EQ(testdata::fileChecksum(fixture("products-v2010.accdb")), products);
}
