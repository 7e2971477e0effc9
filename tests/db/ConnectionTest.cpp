#include "DbError.h"
#include "TADOConnection.h"
#include "TestData.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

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
    sqlite3* handle = connection.handle();
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(connection.handle(), handle);
    EXPECT_FALSE(connection.ReadOnly());
}

TEST(Connection, FolderWithSpacesWorks)
{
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
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

struct BadFile {
    const char* name;
    const char* contents; // nullptr: a folder
    const char* says;
};

class BadDataFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadDataFile, IsRefusedWithAMessageThatSaysWhatItIs)
{
    testdata::TempDir dir;
    const std::string path = dir.file("computerdb.accdb");
    if (GetParam().contents) {
        std::ofstream(path, std::ios::binary) << GetParam().contents;
    } else {
        std::filesystem::create_directory(path);
    }
    const std::string message = openError(path);
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDataFile,
                         ::testing::Values(BadFile{"Text", "just some text\n", "not a database"},
                                           BadFile{"Empty", "", "is empty"},
                                           BadFile{"Folder", nullptr, "not a file"}),
                         [](const ::testing::TestParamInfo<BadFile>& c) {
                             return std::string(c.param.name);
                         });

TEST(Connection, OtherProviderIsRefused)
{
    db::TADOConnection connection;
    connection.setConnectionString("Provider=SQLOLEDB;Data Source=x");
    EXPECT_THROW(connection.Open(), db::Error);
}

// The stored connection string names the file without its folder; it must not
// open whatever file of that name the working directory holds.
TEST(Connection, BareFileNameIsNeverOpened)
{
    testdata::TempDir dir;
    testdata::makeDataFile(dir.file("computerdb.accdb"), testdata::SmallRows);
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
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    db::TADOConnection connection;
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    // Root ignores file modes, so only an unprivileged run sees the file as read-only.
    if (::geteuid() != 0) {
        EXPECT_TRUE(connection.ReadOnly());
    }
}

} // namespace
