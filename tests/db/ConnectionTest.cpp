/*
 * Tests how db::TADOConnection opens a data file: what it does with a repeated connection string,
 * which bad paths, files and providers it refuses and with what message, and how it treats
 * read-only files, journal modes and a write-ahead log another connection holds open. Each test
 * builds its file inside a testdata::TempDir. openError is shared by the tests that only compare
 * messages, and the last two reach the engine directly through sqlite3 to see what the connection
 * set.
 */
#include "CommandStatements.h"
#include "DbError.h"
#include "SqliteOf.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"
#include "Unprivileged.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Opens the file through a fresh connection and returns the db::Error text; a failed Open must
// also leave the connection closed.
std::string openError(const std::string& path)
{
    db::TADOConnection connection;
    connection.setConnectionString(testdata::connectionStringFor(path));
    try {
        connection.Open();
    } catch (const db::Error& e) {
        EXPECT_FALSE(connection.Connected());
        return e.what();
    }
    // An empty result means the file opened.
    return {};
}

TEST(Connection, EqualStringIsIgnoredAndOpenTwiceDoesNothing)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SmallRows);
    db::TADOConnection connection;
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    const db::EngineConnection* engine = connection.engine();
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    // The same engine pointer shows that the second Open, after an equal string, made no new
    // connection.
    EXPECT_EQ(connection.engine(), engine);
    EXPECT_FALSE(connection.ReadOnly());
}

TEST(Connection, FolderWithSpacesWorks)
{
    // The folder's name holds spaces, so the path in the connection string does too.
    testdata::TempDir dir("computerdb test with spaces");
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SmallRows);
    EXPECT_EQ(openError(path), "");
}

TEST(Connection, MissingFileIsNamedAndNotCreated)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    const std::string message = openError(path);
    // The message must name the path between double quotes.
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    // Trying to open must neither create the file nor leave anything else in the folder.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

struct BadFile {
    const char* name;
    // The null contents make the path a folder; says is a fragment the message must contain.
    const char* contents; // nullptr: a folder
    const char* says;
};

class BadDataFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadDataFile, IsRefusedWithAMessageThatSaysWhatItIs)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    if (GetParam().contents) {
        // The "Empty" case writes a file of zero bytes.
        std::ofstream(path, std::ios::binary) << GetParam().contents;
    } else {
        std::filesystem::create_directory(path);
    }
    const std::string message = openError(path);
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    // Whatever the case, the message also names the path.
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDataFile,
                         ::testing::Values(BadFile{"Text", "just some text\n", "not a database"},
                                           BadFile{"Empty", "", "is empty"},
                                           BadFile{"Folder", nullptr, "not a file"}),
                         [](const ::testing::TestParamInfo<BadFile>& c) {
                             // The case name becomes the test's suffix: Text, Empty, Folder.
                             return std::string(c.param.name);
                         });

TEST(Connection, OtherProviderIsRefusedEvenForAGoodFile)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SmallRows);
    db::TADOConnection connection;
    // The file itself is valid, so only the provider can cause the refusal.
    connection.setConnectionString("Provider=SQLOLEDB;Data Source=" + path);
    try {
        connection.Open();
        FAIL() << "opened";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("\"SQLOLEDB\" is not available"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(connection.Connected());
}

// The stored connection string names the file without its folder; it must not
// open whatever file of that name the working directory holds.
TEST(Connection, BareFileNameIsNeverOpened)
{
    testdata::TempDir dir;
    testdata::makeDataFile(dir.file("computerdb.accdb"), testdata::SmallRows);
    // The working directory is put back before the checks, so later tests do not run inside the
    // temporary folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    db::TADOConnection connection; // holds the stored string
    std::string message;
    try {
        connection.Open();
    } catch (const db::Error& e) {
        message = e.what();
    }
    std::filesystem::current_path(previous);
    EXPECT_FALSE(connection.Connected());
    EXPECT_NE(message.find("without its folder"), std::string::npos) << message;
}

TEST(Connection, ReadOnlyFileStillOpens)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SmallRows);
    // Every write bit is removed from the file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // The folder stays readable and searchable by others, so the unprivileged child can reach the
    // file.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // Root ignores file modes: the file is opened as an unprivileged user.
    const faults::ChildResult child = faults::runAsNobody([&] {
        db::TADOConnection connection;
        connection.setConnectionString(testdata::connectionStringFor(path));
        connection.Open();
        // The child reports its state as text, compared as a whole through child.output.
        return std::string(connection.Connected() ? "open" : "closed") +
               (connection.ReadOnly() ? ", read-only" : ", writable");
    });
    ASSERT_TRUE(child.ran) << child.output;
    EXPECT_EQ(child.output, "open, read-only");
}

// The sync level at which a change reported saved survives a power loss, in
// the journal mode the file has; the mode itself is the file's own.
TEST(Connection, KeepsTheFilesJournalModeAndSyncsForIt)
{
    struct Case {
        const char* mode;
        int synchronous; // 2 FULL, 3 EXTRA
    };
    for (const Case c : {Case{"delete", 3}, Case{"wal", 2}}) {
        SCOPED_TRACE(c.mode);
        testdata::TempDir dir;
        const std::string path = dir.file("computerdb.accdb");
        testdata::makeDataFile(path, testdata::SmallRows);
        // The journal mode is set on the file before the program opens it.
        testdata::runSql(path, std::string("PRAGMA journal_mode=") + c.mode);
        db::TADOConnection connection;
        connection.setConnectionString(testdata::connectionStringFor(path));
        connection.Open();
        // Read on a separate connection: Open left the file's own mode as it was.
        EXPECT_EQ(testdata::queryRows(path, "PRAGMA journal_mode"), std::string(c.mode) + "\n");
        sqlite3_stmt* stmt = nullptr;
        // The synchronous level belongs to each connection, so it is read on the connection's own
        // handle.
        ASSERT_EQ(sqlite3_prepare_v2(testdata::sqliteHandle(connection), "PRAGMA synchronous", -1,
                                     &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), c.synchronous);
        sqlite3_finalize(stmt);
    }
}

// Another program that merely has a write-ahead-log file open (here: in the
// middle of a read) no longer keeps the program out of it.
TEST(Connection, WalFileAnotherProgramHasOpenCanBeListedAndChanged)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SmallRows);
    testdata::runSql(path, "PRAGMA journal_mode=WAL");
    sqlite3* other = nullptr;
    // A second sqlite3 connection starts a transaction and reads, keeping it open while the
    // program lists and changes the file.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN; SELECT count(*) FROM tblProducts", nullptr, nullptr, nullptr),
        SQLITE_OK);
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    connection.setConnectionString(testdata::connectionStringFor(path));
    query.setSQL("SELECT item FROM tblProducts");
    EXPECT_NO_THROW(query.Open());
    query.setSQL(commands::N14);
    // The command changes exactly one row.
    EXPECT_EQ(query.ExecSQL(), 1);
    // The other connection ends its read only after the change was made.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    query.Close();
    connection.Close();
    // Closing everything leaves the file in WAL mode.
    EXPECT_EQ(testdata::queryRows(path, "PRAGMA journal_mode"), "wal\n");
}

} // namespace
