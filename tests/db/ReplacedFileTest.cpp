#include "CommandStatements.h"
#include "DbError.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The data file replaced, moved or deleted while the program has it open, the
// way editors, rsync, restores and users do it.
class ReplacedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, testdata::SmallRows);
        testdata::makeDataFile(replacement, "INSERT INTO tblProducts (code, item, price) VALUES "
                                            "('N1', 'New file item', 5);");
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    // Command 1's listing, the way its handler runs it: every item it shows.
    std::string listing()
    {
        query.Close();
        query.setSQL(commands::N1);
        query.Open();
        query.rowSet()->fetchAll();
        std::string items;
        for (size_t r = 0; r < query.rowSet()->rowCount(); ++r)
            items += std::get<std::string>(query.rowSet()->value(r, 0)) + "\n";
        return items;
    }

    std::string errorOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const db::Error& e) {
            return e.what();
        }
        return {};
    }

    testdata::TempDir dir;
    std::string path = dir.file("computerdb.accdb");
    std::string replacement = dir.file("other.accdb");
    std::string movedTo = dir.file("moved.accdb");
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

TEST_F(ReplacedFile, NextCommandShowsTheFileNowAtThePathOrSaysItIsGone)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* listed; // the listing after, or "" when it fails
    };
    const Case cases[] = {
        {"replaced by a rename", [this] { fs::rename(replacement, path); }, "New file item\n"},
        {"moved away", [this] { fs::rename(path, movedTo); }, ""},
        {"deleted", [this] { fs::remove(path); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        query.Close();
        connection.Close();
        for (const std::string& file : {path, replacement, movedTo})
            fs::remove(file);
        SetUp();
        ASSERT_EQ(listing(), "HDMI cable\nUSB cable\nSleeve\n");
        c.change();
        if (*c.listed) {
            EXPECT_EQ(listing(), c.listed);
            // A change goes to the file now there, not refused as "read-only".
            query.setSQL("UPDATE tblProducts SET price = 6 WHERE code = 'N1'");
            EXPECT_EQ(query.ExecSQL(), 1);
            EXPECT_EQ(testdata::queryRows(path, "SELECT price FROM tblProducts"), "6.0\n");
        } else {
            const std::string message = errorOf([&] { listing(); });
            EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
            EXPECT_FALSE(query.Active());
        }
    }
}

TEST_F(ReplacedFile, AnEditOfTheOldFilesRowsIsNotPostedAnywhere)
{
    listing();
    db::RowSet& rows = *query.rowSet();
    rows.Edit(0);
    rows.setField(1, std::string("99"));
    fs::rename(replacement, path);
    const std::string newFile = testdata::queryRows(path, "SELECT * FROM tblProducts");
    const std::string message = errorOf([&] { rows.Post(); });
    EXPECT_NE(message.find("has been replaced"), std::string::npos) << message;
    EXPECT_NE(message.find("not saved"), std::string::npos) << message;
    // The next command drops the old rows, says once that the edit was lost, and runs.
    EXPECT_NE(errorOf([&] { query.Close(); }).find("not saved"), std::string::npos);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(listing(), "New file item\n");
    EXPECT_EQ(testdata::queryRows(path, "SELECT * FROM tblProducts"), newFile);
}

// Emptied in place (truncated to 0 bytes), the file is still the same file,
// and the engine would take it for a new database without tables.
TEST_F(ReplacedFile, FileEmptiedWhileOpenIsSaidToBeEmpty)
{
    connection.Open();
    EXPECT_NE(listing(), "");
    fs::resize_file(path, 0);
    for (const char* step : {"change", "listing"}) {
        SCOPED_TRACE(step);
        const std::string said = errorOf([&] {
            if (std::string(step) == "listing") {
                listing();
                return;
            }
            query.Close();
            query.setSQL(commands::N14);
            query.ExecSQL();
        });
        EXPECT_NE(said.find("\"" + path + "\" is empty: it holds no database"), std::string::npos)
            << said;
        EXPECT_EQ(said.find("no such table"), std::string::npos) << said;
    }
    EXPECT_EQ(fs::file_size(path), 0u);
}

} // namespace
