#include "DbError.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TableWriter.h"
#include "TestData.h"

#include <gtest/gtest.h>

namespace {

// Two products share their item across categories, two more look alike in
// every shown column: the row the user points at is the one changed.
const char* const TwinRows = R"sql(
INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES
    ('C1', 'Cab', 'HDMI cable', 1, 12.5, 10, 0),
    ('X1', 'Cab', 'Twin adapter', 1, 5, 1, 0),
    ('B1', 'BAG', 'Laptop bag', 0, 150, 5, 0),
    ('X2', 'BAT', 'Twin adapter', 1, 5, 1, 0),
    ('P1', 'Cab', 'Patch Cable', NULL, 3, 7, 0),
    ('P2', 'Cab', 'Patch Cable', NULL, 3, 8, 0);
)sql";

// The grid's posts through the row set on a data file, another program
// changing rows behind its back.
class PostsByKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, TwinRows);
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    db::RowSet& open(const std::string& sql)
    {
        query.setSQL(sql);
        query.Open();
        return *query.rowSet();
    }

    // The row showing `text` in column 0, the `nth` such (from 0).
    size_t rowShowing(db::RowSet& rows, const std::string& text, int nth = 0)
    {
        rows.fetchAll();
        for (size_t r = 0; r < rows.rowCount(); ++r)
            if (std::get<std::string>(rows.value(r, 0)) == text && nth-- == 0)
                return r;
        ADD_FAILURE() << "no row shows " << text;
        return 0;
    }

    std::string table() { return testdata::queryRows(path, "SELECT * FROM tblProducts"); }
    std::string row(const std::string& code)
    {
        return testdata::queryRows(path, "SELECT * FROM tblProducts WHERE code = '" + code + "'");
    }
    std::string others(const std::string& codes)
    {
        return testdata::queryRows(path,
                                   "SELECT * FROM tblProducts WHERE code NOT IN (" + codes + ")");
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
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

TEST_F(PostsByKey, ATwinTheListingDoesNotShowIsLeftAlone)
{
    const std::string othersBefore = others("'X1'");
    db::RowSet& rows = open("SELECT item FROM tblProducts WHERE category = \"Cab\"");
    const size_t twin = rowShowing(rows, "Twin adapter");
    rows.Edit(twin);
    rows.setField(0, std::string("Twin adapter v2"));
    rows.Post();
    EXPECT_EQ(row("X1"), "X1|Cab|Twin adapter v2|1|5.0|1|0\n");
    EXPECT_EQ(others("'X1'"), othersBefore);
    rows.Delete(twin);
    EXPECT_EQ(row("X1"), "");
    EXPECT_EQ(others("'X1'"), othersBefore);
}

TEST_F(PostsByKey, AShownRowDeletedElsewhereIsRefusedAndItsTwinKept)
{
    db::RowSet& rows = open("SELECT item FROM tblProducts WHERE category = \"Cab\"");
    const size_t twin = rowShowing(rows, "Twin adapter");
    testdata::runSql(path, "DELETE FROM tblProducts WHERE code = 'X1'");
    ASSERT_EQ(row("X1"), ""); // the other program's deletion landed
    const std::string before = table();
    rows.Edit(twin);
    rows.setField(0, std::string("Renamed"));
    EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::NotFoundMessage);
    EXPECT_EQ(table(), before);
    rows.Cancel();
    EXPECT_EQ(errorOf([&] { rows.Delete(twin); }), db::TableWriter::NotFoundMessage);
    EXPECT_EQ(table(), before);
    EXPECT_EQ(row("X2"), "X2|BAT|Twin adapter|1|5.0|1|0\n");
}

TEST_F(PostsByKey, RowsThatLookAlikeAreChangedOneByOne)
{
    db::RowSet& rows = open("SELECT item, price FROM tblProducts WHERE price < 100");
    const size_t second = rowShowing(rows, "Patch Cable", 1);
    const std::string othersBefore = others("'P1', 'P2'");
    rows.Edit(second);
    rows.setField(1, std::string("4"));
    rows.Post();
    EXPECT_EQ(row("P1"), "P1|Cab|Patch Cable|NULL|3.0|7|0\n");
    EXPECT_EQ(row("P2"), "P2|Cab|Patch Cable|NULL|4.0|8|0\n");
    rows.Delete(rowShowing(rows, "Patch Cable", 0));
    EXPECT_EQ(row("P1"), "");
    EXPECT_EQ(row("P2"), "P2|Cab|Patch Cable|NULL|4.0|8|0\n");
    EXPECT_EQ(others("'P1', 'P2'"), othersBefore);
}

TEST_F(PostsByKey, ARowChangedElsewhereSinceItWasReadIsRefused)
{
    db::RowSet& rows = open("SELECT item, price FROM tblProducts WHERE price < 100");
    const size_t second = rowShowing(rows, "Patch Cable", 1);
    testdata::runSql(path, "UPDATE tblProducts SET price = 9 WHERE code = 'P2'");
    const std::string before = table();
    rows.Edit(second);
    rows.setField(0, std::string("Renamed"));
    EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::NotFoundMessage);
    EXPECT_EQ(table(), before);
}

// Past the rows Open reads at first, and across the blocks the keys are kept in.
TEST_F(PostsByKey, EveryRowOfALongListingIsFoundByItsKey)
{
    testdata::runSql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 3000) INSERT INTO tblProducts (code, category, item, price) "
                           "SELECT printf('L%05d', i), 'BAG', 'Same bag', 20 FROM n");
    db::RowSet& rows = open("SELECT item, price FROM tblProducts WHERE category = 'BAG'");
    ASSERT_LT(rows.rowCount(), 3001u); // not all read yet
    rows.Edit(7);
    rows.setField(1, std::string("21"));
    rows.Post();
    ASSERT_EQ(rows.rowCount(), 3001u);
    rows.Edit(2900);
    rows.setField(1, std::string("22"));
    rows.Post();
    EXPECT_EQ(testdata::queryRows(path, "SELECT code, price FROM tblProducts WHERE category = "
                                        "'BAG' AND price <> 20 ORDER BY code"),
              "B1|150.0\nL00007|21.0\nL02900|22.0\n");
}

// A row that stands for several table rows has no key: it is not changed.
TEST_F(PostsByKey, ARowStandingForSeveralIsNotChanged)
{
    for (const char* sql : {"SELECT DISTINCT item FROM tblProducts WHERE item = 'Patch Cable'",
                            "SELECT item FROM tblProducts WHERE item = 'Patch Cable' GROUP BY "
                            "item"}) {
        SCOPED_TRACE(sql);
        db::RowSet& rows = open(sql);
        rows.fetchAll();
        ASSERT_EQ(rows.rowCount(), 1u);
        const std::string before = table();
        rows.Edit(0);
        rows.setField(0, std::string("Renamed"));
        EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::AmbiguousMessage);
        EXPECT_EQ(table(), before);
        rows.Cancel();
        query.Close();
    }
}

// A products table without a primary key (made by another program): its rows
// are found by their rowid and the shown values, and a new row gets its rowid
// back, so that it can be changed and deleted at once.
TEST_F(PostsByKey, ATableWithoutPrimaryKeyIsEditedByRowid)
{
    testdata::runSql(path, "DROP TABLE tblProducts; CREATE TABLE tblProducts (code TEXT, "
                           "category TEXT, item TEXT, warranty INTEGER, price REAL, stock "
                           "INTEGER, sale INTEGER); INSERT INTO tblProducts (code, item, price) "
                           "VALUES ('D1', 'Dup', 1), ('D2', 'Dup', 1)");
    db::RowSet& rows = open("SELECT item, price FROM tblProducts");
    rows.fetchAll();
    rows.Edit(1);
    rows.setField(1, std::string("2"));
    rows.Post();
    EXPECT_EQ(testdata::queryRows(path, "SELECT code, price FROM tblProducts"), "D1|1.0\nD2|2.0\n");
    const size_t added = rows.Insert(rows.rowCount());
    rows.setField(0, std::string("Dup"));
    rows.setField(1, std::string("1"));
    rows.Post(); // now a twin of the first row in every shown column
    rows.Edit(added);
    rows.setField(1, std::string("3"));
    rows.Post();
    EXPECT_EQ(testdata::queryRows(path, "SELECT code, item, price FROM tblProducts"),
              "D1|Dup|1.0\nD2|Dup|2.0\nNULL|Dup|3.0\n");
    rows.Delete(added);
    EXPECT_EQ(testdata::queryRows(path, "SELECT code, price FROM tblProducts"), "D1|1.0\nD2|2.0\n");
}

// A new row gets its key back at once: changing its code and then its price
// follows it, and deleting it removes it and nothing else.
TEST_F(PostsByKey, ANewRowIsChangedAndDeletedAtOnce)
{
    const std::string before = table();
    db::RowSet& rows = open("SELECT code, item, price FROM tblProducts");
    const size_t added = rows.Insert(0);
    rows.setField(0, std::string("N1"));
    rows.setField(1, std::string("Patch Cable"));
    rows.setField(2, std::string("3"));
    rows.Post();
    rows.Edit(added);
    rows.setField(0, std::string("N2"));
    rows.Post();
    rows.Edit(added);
    rows.setField(2, std::string("6"));
    rows.Post();
    EXPECT_EQ(row("N2"), "N2|NULL|Patch Cable|NULL|6.0|0|0\n");
    EXPECT_EQ(row("N1"), "");
    rows.Delete(added);
    EXPECT_EQ(table(), before);
}

} // namespace
