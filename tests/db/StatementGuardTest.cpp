/*
 * Checks that ExecSQL refuses two kinds of statement with a message and leaves the file unchanged.
 * The first kind changes the file's structure, its settings or attached files. The second holds
 * parameters other than the command's markers. fileState captures the schema, user version,
 * journal mode and rows as text before and after. Reading the structure and changing rows must
 * still work.
 */
#include "DbError.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Statements a command must not run, and what is refused for them.
class RefusedStatement : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, testdata::SmallRows);
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    // What ExecSQL says of the statement, with every marker given a value.
    std::string execError(const std::string& sql)
    {
        query.setSQL(sql);
        // Every marker gets the value X, so a refusal cannot come from a missing value.
        for (int i = 0; i < query.Parameters().Count(); ++i)
            query.Parameters()[i].setValue("X");
        try {
            query.ExecSQL();
        } catch (const db::Error& e) {
            return e.what();
        }
        return {};
    }

    // Everything a refused statement could have changed.
    std::string fileState()
    {
        return testdata::queryRows(path,
                                   "SELECT type, name, sql FROM sqlite_schema ORDER BY name") +
               testdata::queryRows(path, "PRAGMA user_version") +
               testdata::queryRows(path, "PRAGMA journal_mode") +
               testdata::queryRows(path, "SELECT * FROM tblProducts ORDER BY code");
    }

    testdata::TempDir dir;
    std::string path = dir.file("computerdb.accdb");
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

TEST_F(RefusedStatement, StructureSettingsAndAttachedFilesCannotBeChanged)
{
    const std::string other = dir.file("other.db");
    const std::string before = fileState();
    for (const std::string& sql :
         {std::string("DROP TABLE tblProducts"), std::string("CREATE TABLE notes (x)"),
          std::string("CREATE TEMP TABLE notes (x)"),
          std::string("ALTER TABLE tblProducts ADD COLUMN notes TEXT"),
          std::string("CREATE INDEX byItem ON tblProducts (item)"),
          std::string("DROP TRIGGER tblProducts_price_after_update"),
          std::string("CREATE VIEW cheap AS SELECT * FROM tblProducts"),
          "ATTACH '" + other + "' AS other", std::string("PRAGMA journal_mode=WAL"),
          std::string("PRAGMA user_version=5"), std::string("PRAGMA writable_schema=1"),
          std::string("PRAGMA wal_checkpoint")}) {
        SCOPED_TRACE(sql);
        const std::string message = execError(sql);
        EXPECT_NE(message.find("not its structure"), std::string::npos) << message;
    }
    EXPECT_EQ(fileState(), before);
    // ATTACH would create other.db, so its absence shows that the statement never ran.
    EXPECT_FALSE(std::filesystem::exists(other));
    // Reading the structure is not changing it, and rows still change.
    query.setSQL("PRAGMA table_info(tblProducts)");
    query.Open();
    query.rowSet()->fetchAll();
    // table_info gives one row for each of the table's seven columns.
    EXPECT_EQ(query.rowSet()->rowCount(), 7u);
    query.setSQL("UPDATE tblProducts SET warranty = 3 WHERE code = :code");
    query.ParamByName("code").setValue("C1");
    // ExecSQL reports the one changed row, C1.
    EXPECT_EQ(query.ExecSQL(), 1);
}

// A place the engine takes for a parameter that is not a marker would shift
// every value after it by one.
TEST_F(RefusedStatement, EngineParametersThatAreNotMarkersStopTheStatement)
{
    const std::string before = fileState();
    // The first four hold places in SQLite's ?, ?NNN, @name and $name forms beside the :code
    // marker.
    for (const char* sql : {
             "UPDATE tblProducts SET item = ? WHERE code = :code",
             "UPDATE tblProducts SET item = ?2 WHERE code = :code",
             "UPDATE tblProducts SET item = @item WHERE code = :code",
             "UPDATE tblProducts SET item = $item WHERE code = :code",
             "UPDATE tblProducts SET item = 'X' WHERE code = ::code",
         }) {
        SCOPED_TRACE(sql);
        const std::string message = execError(sql);
        EXPECT_NE(message.find("was not run"), std::string::npos) << message;
        EXPECT_NE(message.find("marker"), std::string::npos) << message;
    }
    // Nothing ran, so the file is as it was before any of these statements.
    EXPECT_EQ(fileState(), before);
}

} // namespace
