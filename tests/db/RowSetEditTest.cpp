/*
 * Tests that changes made through a query's row set reach the data file, and that refused ones
 * leave it as it was. Each test opens a query on a fresh copy of the small data file and changes
 * rows with Edit, Insert or Delete, setField and Post. It then reads the file back by its path
 * with testdata::queryRows. Where testdata::runSql changes rows between the read and the post, the
 * post must find its row again or fail with a TableWriter message.
 */
#include "DataSetObserver.h"
#include "DbError.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TableWriter.h"
#include "TestData.h"

#include <gtest/gtest.h>

namespace {

// Edits posted through the row set, with another program changing rows behind its back.
class RowSetEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, testdata::SmallRows);
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    // fetchAll runs before the row set is returned, so rowCount and value cover every selected
    // row, not only those fetched so far.
    db::RowSet& open(const std::string& sql)
    {
        query.setSQL(sql);
        query.Open();
        query.rowSet()->fetchAll();
        return *query.rowSet();
    }

    // The whole table as text, taken before and after a refused change to show that nothing was
    // written.
    std::string table() { return testdata::queryRows(path, "SELECT * FROM tblProducts"); }

    // Returns what() of a thrown db::Error, or an empty string when work ran through; any other
    // exception leaves the test.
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

TEST_F(RowSetEdit, PostedEditPersistsAndShowsTheStoredValue)
{
    db::RowSet& rows = open("SELECT code, item, price FROM tblProducts WHERE code = 'C1'");
    rows.Edit(0);
    rows.setField(2, std::string("12.345678"));
    // Afterwards row and file both show 12.3457, not the 12.345678 that was typed, so Post takes
    // back the value the engine stored.
    rows.Post();
    EXPECT_EQ(rows.State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(std::get<double>(rows.value(0, 2)), 12.3457); // as the engine keeps it
    EXPECT_EQ(testdata::queryRows(path, "SELECT price FROM tblProducts WHERE code = 'C1'"),
              "12.3457\n");
}

TEST_F(RowSetEdit, RowChangedBehindTheRowSetsBackIsAConflict)
{
    struct Change {
        const char* name;
        const char* sql;
    };
    // The row set reads only item and price, so the post must find C1 from what it read. A change
    // of letter case alone still counts as a change, and a deleted row is not found at all.
    for (const Change& change :
         {Change{"value", "UPDATE tblProducts SET item = 'Other' WHERE code = 'C1'"},
          Change{"letter case", "UPDATE tblProducts SET item = 'hdmi CABLE' WHERE code = 'C1'"},
          Change{"deleted", "DELETE FROM tblProducts WHERE code = 'C1'"}}) {
        SCOPED_TRACE(change.name);
        db::RowSet& rows = open("SELECT item, price FROM tblProducts WHERE item = 'HDMI cable'");
        testdata::runSql(path, change.sql);
        const std::string before = table();
        rows.Edit(0);
        rows.setField(1, std::string("99"));
        EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::NotFoundMessage);
        EXPECT_EQ(table(), before);
        EXPECT_EQ(rows.State(), db::TDataSetState::dsEdit); // the entries are kept
        rows.Cancel();
        query.Close();
        // Puts C1 back with all seven column values, so the next change starts from the same row.
        testdata::runSql(path, "DELETE FROM tblProducts WHERE code = 'C1'; INSERT INTO "
                               "tblProducts VALUES ('C1', 'Cab', 'HDMI cable', 1, 12.5, 10, 0)");
    }
}

// Each row brings its key along, so alike rows are told apart; one that
// stands for several (DISTINCT) has none and is not changed.
TEST_F(RowSetEdit, RowsThatLookAlikeAreChangedOneByOne)
{
    db::RowSet& rows = open("SELECT category FROM tblProducts WHERE category = 'BAG'");
    // Both BAG rows show the same single value, so only the key each row brought along tells them
    // apart.
    ASSERT_EQ(rows.rowCount(), 2u);
    rows.Edit(1);
    rows.setField(0, std::string("XXX"));
    rows.Post();
    EXPECT_EQ(testdata::queryRows(path, "SELECT code FROM tblProducts WHERE category = 'XXX'"),
              "B2\n");
    // Delete writes at once, with no Post: B1 is gone while B2 keeps its edit.
    rows.Delete(0);
    EXPECT_EQ(testdata::queryRows(path, "SELECT code, category FROM tblProducts WHERE code IN "
                                        "('B1', 'B2')"),
              "B2|XXX\n");
    query.Close();

    db::RowSet& distinct = open("SELECT DISTINCT category FROM tblProducts WHERE category = 'Cab'");
    const std::string before = table();
    distinct.Edit(0);
    distinct.setField(0, std::string("XXX"));
    // A DISTINCT row stands for several table rows and brought no key, so the post is refused and
    // nothing is written.
    EXPECT_EQ(errorOf([&] { distinct.Post(); }), db::TableWriter::AmbiguousMessage);
    EXPECT_EQ(table(), before);
    // After Cancel leaves edit mode, Delete of the same keyless row is refused with the same
    // message.
    EXPECT_EQ(errorOf([&] {
                  distinct.Cancel();
                  distinct.Delete(0);
              }),
              db::TableWriter::AmbiguousMessage);
    EXPECT_EQ(table(), before);
}

TEST_F(RowSetEdit, NullOriginalStillFindsItsRow)
{
    db::RowSet& rows = open("SELECT code, warranty FROM tblProducts WHERE code = 'C2'");
    // Two posts in a row on C2: from its stored warranty to 3, then from 3 back to NULL, which
    // queryRows prints as the text NULL.
    rows.Edit(0);
    rows.setField(1, std::string("3"));
    rows.Post();
    EXPECT_EQ(testdata::queryRows(path, "SELECT warranty FROM tblProducts WHERE code = 'C2'"),
              "3\n");
    rows.Edit(0);
    rows.setField(1, db::Value{});
    rows.Post();
    EXPECT_EQ(testdata::queryRows(path, "SELECT warranty FROM tblProducts WHERE code = 'C2'"),
              "NULL\n");
}

TEST_F(RowSetEdit, InsertTakesTheTableDefaultsAndNeedsItsKey)
{
    db::RowSet& rows = open("SELECT code, item, price FROM tblProducts");
    // The new row stays at position 1 after the post; the columns left unset take the table's
    // defaults 0.0, 0, 0 and NULL.
    rows.Insert(1);
    rows.setField(0, std::string("N1"));
    rows.setField(1, std::string("New item"));
    rows.Post();
    EXPECT_EQ(std::get<std::string>(rows.value(1, 0)), "N1");
    EXPECT_EQ(testdata::queryRows(path, "SELECT item, price, stock, sale, warranty FROM "
                                        "tblProducts WHERE code = 'N1'"),
              "New item|0.0|0|0|NULL\n");

    const std::string before = table();
    // A row without its code cannot be saved: the post throws, and the row stays in insert with
    // the typed item.
    rows.Insert(0);
    rows.setField(1, std::string("No code"));
    EXPECT_NE(errorOf([&] { rows.Post(); }), "");
    EXPECT_EQ(rows.State(), db::TDataSetState::dsInsert);
    EXPECT_EQ(std::get<std::string>(rows.value(0, 1)), "No code");
    EXPECT_EQ(table(), before);
}

TEST_F(RowSetEdit, UntouchedNewRowIsDroppedAndOthersArePosted)
{
    db::RowSet& rows = open("SELECT code, item FROM tblProducts");
    const size_t count = rows.rowCount();
    rows.Insert(2);
    // The new row was never given a value, so CheckBrowseMode drops it instead of posting it, and
    // the file keeps its seven rows.
    rows.CheckBrowseMode();
    EXPECT_EQ(rows.rowCount(), count);
    EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM tblProducts"), "7\n");

    rows.Edit(0);
    rows.setField(1, std::string("Renamed"));
    query.Close(); // a pending change is posted before the query closes
    EXPECT_EQ(testdata::queryRows(path, "SELECT item FROM tblProducts WHERE code = 'C1'"),
              "Renamed\n");
}

TEST_F(RowSetEdit, CancelRestoresTheShownValues)
{
    db::RowSet& rows = open("SELECT code, item FROM tblProducts WHERE code = 'B1'");
    rows.Edit(0);
    rows.setField(1, std::string("Changed"));
    EXPECT_EQ(std::get<std::string>(rows.value(0, 1)), "Changed");
    rows.Cancel();
    EXPECT_EQ(std::get<std::string>(rows.value(0, 1)), "Laptop bag");
    EXPECT_EQ(testdata::queryRows(path, "SELECT item FROM tblProducts WHERE code = 'B1'"),
              "Laptop bag\n");
}

TEST_F(RowSetEdit, DeleteRemovesTheRowFromTableAndRowSet)
{
    db::RowSet& rows = open("SELECT code, item FROM tblProducts WHERE category = 'Cab'");
    // Delete writes at once: one Cab row is left in the row set and in the file.
    rows.Delete(0);
    EXPECT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(testdata::queryRows(path, "SELECT code FROM tblProducts WHERE category = 'Cab'"),
              "C2\n");
}

TEST_F(RowSetEdit, RejectedValueKeepsTheRowInEdit)
{
    db::RowSet& rows = open("SELECT code, price, sale FROM tblProducts WHERE code = 'T1'");
    const std::string before = table();
    // Neither a word nor an empty entry is a price. After each refused post the row stays in edit,
    // and Cancel clears it before the next try.
    for (const char* entry : {"cheap", ""}) {
        rows.Edit(0);
        rows.setField(1, std::string(entry));
        EXPECT_NE(errorOf([&] { rows.Post(); }), "") << entry;
        EXPECT_EQ(rows.State(), db::TDataSetState::dsEdit);
        rows.Cancel();
    }
    rows.Edit(0);
    rows.setField(2, std::int64_t{5}); // sale holds 0 or 1 only
    // Every refused post leaves the table as it was, and the file passes SQLite's integrity check
    // with a single 'ok' row.
    EXPECT_NE(errorOf([&] { rows.Post(); }), "");
    EXPECT_EQ(table(), before);
    EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM pragma_integrity_check WHERE "
                                        "integrity_check = 'ok'"),
              "1\n");
}

// The row set is the one keeper of the edit state: whoever shows its rows
// learns every change from its events alone, in order, after the fact.
struct EventLog : db::DataSetObserver {
    void dataSetOpened() override { text += "opened;"; }
    void dataSetClosing() override { text += "closing;"; }
    void dataSetDestroyed() override {}
    void rowsAppended(size_t first, size_t count) noexcept override
    {
        text += "appended " + std::to_string(first) + "+" + std::to_string(count) + ";";
    }
    void rowInserted(size_t row) noexcept override
    {
        text += "inserted " + std::to_string(row) + ";";
    }
    void rowRemoved(size_t row) noexcept override
    {
        text += "removed " + std::to_string(row) + ";";
    }
    void pendingStateChanged(size_t row) noexcept override
    {
        text += "pending " + std::to_string(row) + ";";
    }
    std::string text;
};

TEST_F(RowSetEdit, EveryRowEventIsToldInOrderWhileRowsStillArrive)
{
    // Adds G1 to G1000 to the seven rows, 1007 in all, more than the open brings in at once.
    testdata::runSql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 1000) INSERT INTO tblProducts (code, item) SELECT 'G' || i, 'Item "
                           "' || i FROM n;");
    EventLog log;
    query.addObserver(&log);
    query.setSQL("SELECT code, item FROM tblProducts");
    query.Open();
    db::RowSet& rows = *query.rowSet();
    const auto code = [&](size_t row) { return std::get<std::string>(rows.value(row, 0)); };
    // Open already holds 50 rows, which the log shows only as opened; fetch(10) appends rows 50 to
    // 59.
    rows.fetch(10);
    rows.Edit(3);
    rows.setField(1, std::string("Renamed"));
    const std::string renamed = code(3);
    rows.Insert(1); // fetches the rest to post row 3 first
    const std::string chosen = code(5);
    rows.Edit(5); // drops the untouched new row above
    // With the new row at 1 gone, the chosen row moved up to 4, and editRow points at it.
    EXPECT_EQ(code(rows.editRow()), chosen);
    rows.setField(1, std::string("Never saved"));
    rows.Delete(rows.editRow()); // deleted as it was read
    rows.Insert(2);
    rows.setField(0, std::string("N1"));
    rows.Cancel();
    // Edit and setField each mark row 3 pending. Insert(1) appends the other 947 rows (60 + 947 =
    // 1007) and posts row 3 before inserting at 1. Edit(5) removes that row and marks the chosen
    // row, now at 4, pending twice before Delete removes it. The second new row is inserted at 2,
    // marked by setField and removed by Cancel.
    EXPECT_EQ(log.text, "opened;appended 50+10;pending 3;pending 3;appended 60+947;pending 3;"
                        "inserted 1;removed 1;pending 4;pending 4;removed 4;inserted 2;pending "
                        "2;removed 2;");
    // 1007 rows less the one deleted; the cancelled N1 was never saved.
    EXPECT_EQ(rows.rowCount(), 1006u);
    EXPECT_EQ(
        testdata::queryRows(path, "SELECT item FROM tblProducts WHERE code = '" + renamed + "'"),
        "Renamed\n");
    EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM tblProducts WHERE code IN ('" +
                                            chosen + "', 'N1')"),
              "0\n");
    EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM tblProducts"), "1006\n");
    query.removeObserver(&log);
}

TEST_F(RowSetEdit, ComputedListingsAreReadOnly)
{
    // Grouped counts, a computed average and a column selected twice: for each, canModify is false
    // and both Edit and Insert throw.
    for (const char* sql : {"SELECT category,count(*) from tblProducts group by category",
                            "SELECT category, round(avg(price)*100)/100 AS Average from "
                            "tblProducts group by category",
                            "SELECT item, item FROM tblProducts"}) {
        db::RowSet& rows = open(sql);
        EXPECT_FALSE(rows.canModify()) << sql;
        EXPECT_NE(errorOf([&] { rows.Edit(0); }), "") << sql;
        EXPECT_NE(errorOf([&] { rows.Insert(0); }), "") << sql;
    }
}

// A table without rowid: rows are found again by the primary key, whole or in parts.
TEST_F(RowSetEdit, TableWithoutRowidIsEditedThroughItsPrimaryKey)
{
    for (const char* schema :
         {"CREATE TABLE parts (code TEXT PRIMARY KEY, part INTEGER, name TEXT) WITHOUT ROWID",
          "CREATE TABLE parts (code TEXT, part INTEGER, name TEXT, PRIMARY KEY (part, code)) "
          "WITHOUT ROWID"}) {
        SCOPED_TRACE(schema);
        // Drops the table first, so each schema starts with the same two rows.
        testdata::runSql(path,
                         std::string("DROP TABLE IF EXISTS parts; ") + schema +
                             "; INSERT INTO parts VALUES ('A', 1, 'first'), ('B', 2, 'second');");
        db::RowSet& rows = open("SELECT code, part, name FROM parts ORDER BY code");
        rows.Edit(1);
        rows.setField(2, std::int64_t{42}); // read back as the engine stores it: text
        rows.Post();
        EXPECT_EQ(std::get<std::string>(rows.value(1, 2)), "42");
        rows.Insert(2);
        rows.setField(0, std::string("C"));
        rows.setField(1, std::int64_t{3});
        rows.Post();
        EXPECT_EQ(std::get<std::string>(rows.value(2, 0)), "C");
        rows.Delete(0);
        EXPECT_EQ(testdata::queryRows(path, "SELECT * FROM parts ORDER BY code"),
                  "B|2|42\nC|3|NULL\n");
        query.Close();
    }
}

} // namespace
