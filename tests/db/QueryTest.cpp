/*
 * Tests db::TADOQuery against a fresh data file per test. The tests cover binding parameters given
 * as text, column names and their origin, quote handling, and a doubled colon reaching the engine
 * as one colon. They also check that failed opens leave the query inactive and create no file,
 * that ExecSQL reports changed-row counts, that rows are fetched lazily after an initial batch,
 * and that a closed query frees the file. The last test follows how db::SlabPool keeps the memory
 * of closed results and trims it back to its reserve.
 */
#include "CommandStatements.h"
#include "DbError.h"
#include "SlabPool.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Each test rebuilds the file from testdata::SmallRows in its own temporary directory, so changes
// never leak between tests.
class Query : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, testdata::SmallRows);
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    // Renders a cell as text. Integers and doubles go through std::to_string, so a double shows
    // six decimals, and any other alternative prints as "NULL".
    std::string cell(size_t row, int column)
    {
        const db::Value v = query.rowSet()->value(row, column);
        if (const auto* t = std::get_if<std::string>(&v))
            return *t;
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return std::to_string(*i);
        if (const auto* r = std::get_if<double>(&v))
            return std::to_string(*r);
        return "NULL";
    }

    testdata::TempDir dir;
    std::string path = dir.file("computerdb.accdb");
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

TEST_F(Query, ParametersAreBoundAsTextByPosition)
{
    query.setSQL(commands::N7);
    query.ParamByName("a").setValue("100");
    query.ParamByName("B").setValue("2000");
    query.Open();
    ASSERT_TRUE(query.Active());
    query.rowSet()->fetchAll();
    ASSERT_EQ(query.rowSet()->rowCount(), 3u);
    EXPECT_EQ(cell(0, 0), "Laptop bag");
    // The parameters were given as text, yet column 1 comes back as a double.
    EXPECT_TRUE(std::holds_alternative<double>(query.rowSet()->value(0, 1)));
}

TEST_F(Query, ColumnsAreNamedAsTheEngineNamesThemAndKnowTheirOrigin)
{
    query.setSQL("SELECT category,count(*), max(price) as [Most expensive item] from tblProducts "
                 "group by category");
    query.Open();
    const auto& columns = query.rowSet()->columns();
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].name, "category");
    EXPECT_EQ(columns[0].table, "tblProducts");
    EXPECT_EQ(columns[0].origin, "category");
    EXPECT_EQ(columns[1].name, "count(*)");
    EXPECT_EQ(columns[1].origin, "");
    EXPECT_EQ(columns[2].name, "Most expensive item");
    // count(*) and max(price) come from no table column, so their origin is empty, and a grouped
    // result cannot be modified.
    EXPECT_FALSE(query.rowSet()->canModify());
}

TEST_F(Query, DoubleQuotedTextLiteralsWork)
{
    query.setSQL("SELECT item FROM tblProducts WHERE category = \"PRI\"");
    query.Open();
    query.rowSet()->fetchAll();
    ASSERT_EQ(query.rowSet()->rowCount(), 1u);
    EXPECT_EQ(cell(0, 0), "Laser printer");
}

TEST_F(Query, TwoColonsReachTheEngineAsOne)
{
    query.setSQL("SELECT 'a' || ':' AS x WHERE 1 = ::n");
    // The quoted ':' is left as it is, and "::n" reaches the engine as ":n" without creating a
    // parameter.
    EXPECT_EQ(query.engineSQL(), "SELECT 'a' || ':' AS x WHERE 1 = :n");
    EXPECT_EQ(query.Parameters().Count(), 0);
}

TEST_F(Query, FailedOpenLeavesTheQueryClosed)
{
    query.setSQL("SELECT nosuchcolumn FROM tblProducts");
    EXPECT_THROW(query.Open(), db::Error);
    EXPECT_FALSE(query.Active());
}

TEST_F(Query, MissingFileFailsAtOpenNotAtAssignment)
{
    std::filesystem::remove(path);
    EXPECT_NO_THROW(query.setSQL("SELECT item FROM tblProducts"));
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
    }
    // Open must fail without creating an empty file at the missing path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Query, ExecSqlReturnsTheRowsChanged)
{
    query.setSQL("UPDATE tblProducts SET warranty = 2 WHERE category = :CAT");
    query.ParamByName("CAT").setValue("bag"); // categories compare without regard to case
    // SmallRows holds two rows in category BAG, so both are updated.
    EXPECT_EQ(query.ExecSQL(), 2);
    query.ParamByName("CAT").setValue("none");
    EXPECT_EQ(query.ExecSQL(), 0);
    EXPECT_FALSE(query.Active());
    // A statement that changes nothing by its nature does not report the last one's count.
    query.setSQL("UPDATE tblProducts SET warranty = 2 WHERE category = 'BAG'");
    EXPECT_EQ(query.ExecSQL(), 2);
    query.setSQL("SELECT item FROM tblProducts");
    EXPECT_EQ(query.ExecSQL(), 0);
}

TEST_F(Query, RepeatedRisesStayExactToFourDecimals)
{
    query.setSQL("UPDATE tblProducts SET price = price*1.05 WHERE code = 'B2'");
    for (int i = 0; i < 3; ++i)
        query.ExecSQL();
    // The starting price is 40: 40 × 1.05 = 42, then 44.1, then 46.305, with no drift in the
    // fourth decimal.
    EXPECT_EQ(testdata::queryRows(path, "SELECT price FROM tblProducts WHERE code = 'B2'"),
              "46.305\n");
}

TEST_F(Query, TextThatCannotBecomeTheColumnTypeIsRejected)
{
    query.setSQL("INSERT INTO tblProducts (code, price) VALUES (:code, :price)");
    query.ParamByName("code").setValue("X1");
    query.ParamByName("price").setValue("cheap");
    EXPECT_THROW(query.ExecSQL(), db::Error);
    // The failed insert leaves no partial row behind.
    EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM tblProducts WHERE code = 'X1'"),
              "0\n");
}

TEST_F(Query, OpenReadsAScreenfulAndTheRestOnDemand)
{
    std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "1000) INSERT INTO tblProducts (code, item, price) SELECT 'G' || i, 'Item "
                       "' || i, i FROM n;";
    testdata::runSql(path, rows);
    query.setSQL("SELECT code FROM tblProducts");
    query.Open();
    EXPECT_EQ(query.rowSet()->rowCount(), db::TADOQuery::FirstFetch);
    EXPECT_FALSE(query.rowSet()->fetchedAll());
    query.rowSet()->fetchAll();
    // SmallRows holds 7 rows, plus the 1000 added ones.
    EXPECT_EQ(query.rowSet()->rowCount(), 1007u);
    EXPECT_TRUE(query.rowSet()->fetchedAll());
}

TEST_F(Query, ClosingAQueryReleasesTheFileForOtherPrograms)
{
    testdata::runSql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 1000) INSERT INTO tblProducts (code) SELECT 'G' || i FROM n;");
    query.setSQL("SELECT code FROM tblProducts");
    query.Open();
    query.Close();
    // A short timeout, not none: the connection's check of the whole file may
    // be inside one of its reads of a few milliseconds, which a writer waits out.
    EXPECT_NO_THROW(testdata::runSql(path, "PRAGMA busy_timeout=200; DELETE FROM tblProducts"));
}

// The memory of a closed result serves the next listing, and is let go, but
// for the reserve, once that listing is complete or a change has run.
TEST_F(Query, AClosedResultsMemoryServesTheNextListingThenGoes)
{
    // Four texts fill a block: well over the reserve in all.
    constexpr size_t Rows = (db::SlabPool::ReserveSlabs + 40) * 4;
    const std::string big =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(Rows) + ") SELECT printf('%.*c', " +
        std::to_string(db::SlabPool::SlabSize / 4) + ", 'x') FROM n";
    // Rows texts of a quarter slab each fill ReserveSlabs + 40 slabs, so closing that listing
    // keeps more than the reserve.
    const size_t reserve = db::SlabPool::ReserveSlabs * db::SlabPool::SlabSize;
    const auto listAll = [&] {
        query.Close();
        query.setSQL(big);
        query.Open();
        query.rowSet()->fetchAll();
        ASSERT_EQ(query.rowSet()->rowCount(), Rows);
    };
    // Trimming first keeps blocks from earlier tests out of the counts, and the final trim hands
    // this test's blocks back.
    db::SlabPool::trim();
    listAll();
    query.Close();
    const size_t closed = db::SlabPool::keptBytes();
    EXPECT_GT(closed, reserve);

    listAll(); // takes the kept blocks rather than fresh ones
    // The second listing reuses the kept blocks, so fewer than half the reserve's bytes remain
    // kept while it is open.
    EXPECT_LT(db::SlabPool::keptBytes(), reserve / 2);
    query.Close();
    EXPECT_GT(db::SlabPool::keptBytes(), reserve);
    query.setSQL("SELECT item FROM tblProducts");
    query.Open();
    query.rowSet()->fetchAll(); // a small listing, complete
    // Completing any listing lets go of everything kept beyond the reserve, leaving exactly the
    // reserve.
    EXPECT_EQ(db::SlabPool::keptBytes(), reserve);

    listAll();
    query.Close();
    query.setSQL("UPDATE tblProducts SET price = price WHERE code = 'none'");
    query.ExecSQL();
    // A change statement trims the kept memory to the reserve as well, even when it updates no
    // row.
    EXPECT_EQ(db::SlabPool::keptBytes(), reserve);
    db::SlabPool::trim();
}

} // namespace
