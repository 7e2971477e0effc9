// The grid's posts on a server table through the program's own query and row
// set on a link file, another desk changing rows behind their back: each post
// finds the row it was read from by the table's key.

#include "CommandStatements.h"
#include "PgTestServer.h"
#include "ProgramDesk.h"
#include "TableWriter.h"
#include "TestData.h"

#include <gtest/gtest.h>

namespace {

using pgtest::Desk;

// Two products share their item across categories, two more look alike in
// every shown column.
const char* const TwinRows =
    "INSERT INTO tblproducts (code, category, item, warranty, price, stock, sale) VALUES "
    "('C1', 'Cab', 'HDMI cable', 1, 12.5, 10, 0), "
    "('X1', 'Cab', 'Twin adapter', 1, 5, 1, 0), "
    "('B1', 'BAG', 'Laptop bag', 0, 150, 5, 0), "
    "('X2', 'BAT', 'Twin adapter', 1, 5, 1, 0), "
    "('P1', 'Cab', 'Patch Cable', NULL, 3, 7, 0), "
    "('P2', 'Cab', 'Patch Cable', NULL, 3, 8, 0)";

// Each test gets a fresh database with the schema only and the six rows above, plus a link file in
// a temporary directory pointing at that database. A Desk is opened on the link file.
class PgPostsByKey : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>(pgtest::TestDatabase::Schema);
        m_database->run(TwinRows);
        m_link = m_dir.file("computerdb.accdb");
        pgtest::writeLinkFile(m_link, m_database->connection());
        m_desk = std::make_unique<Desk>(m_link);
    }

    // Fetches every row first, so late rows count too. It returns the nth (from 0) row whose first
    // column equals text, because nth-- only runs on a match. Example: nth 1 skips the first
    // "Patch Cable" and returns the second. A miss records a failure and returns 0.
    static size_t rowShowing(db::RowSet& rows, const std::string& text, int nth = 0)
    {
        rows.fetchAll();
        for (size_t r = 0; r < rows.rowCount(); ++r)
            if (rows.value(r, 0) == db::Value(text) && nth-- == 0)
                return r;
        ADD_FAILURE() << "no row shows " << text;
        return 0;
    }

    std::string table() const
    {
        return m_database->rows("SELECT * FROM tblproducts ORDER BY code");
    }
    std::string row(const std::string& code) const
    {
        return m_database->rows("SELECT * FROM tblproducts WHERE code = '" + code + "'");
    }
    // codes is pasted into NOT IN as given, so callers pass quoted lists such as "'P1', 'P2'".
    std::string others(const std::string& codes) const
    {
        return m_database->rows("SELECT * FROM tblproducts WHERE code NOT IN (" + codes +
                                ") ORDER BY code");
    }

    // Returns the message of a db::Error thrown by work, or an empty string when none is thrown;
    // other exceptions pass through.
    static std::string errorOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const db::Error& e) {
            return e.what();
        }
        return {};
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    testdata::TempDir m_dir;
    std::string m_link;
    std::unique_ptr<Desk> m_desk;
};

TEST_F(PgPostsByKey, ATwinTheListingDoesNotShowIsLeftAlone)
{
    const std::string othersBefore = others("'X1'");
    db::RowSet& rows = m_desk->open(commands::N3);
    // N3 shows a single "Twin adapter" row, and the edit and delete below change X1 only, never
    // X2, which has the same item.
    const size_t twin = rowShowing(rows, "Twin adapter");
    rows.Edit(twin);
    rows.setField(0, std::string("Twin adapter v2"));
    rows.Post();
    EXPECT_EQ(row("X1"), "X1|Cab|Twin adapter v2|1|5.0000|1|0\n");
    EXPECT_EQ(others("'X1'"), othersBefore);
    rows.Delete(twin);
    EXPECT_EQ(row("X1"), "");
    EXPECT_EQ(others("'X1'"), othersBefore);
}

TEST_F(PgPostsByKey, AShownRowDeletedAtAnotherDeskIsRefusedAndItsTwinKept)
{
    db::RowSet& rows = m_desk->open(commands::N3);
    const size_t twin = rowShowing(rows, "Twin adapter");
    // Another desk deletes X1 after the listing was read.
    m_database->run("DELETE FROM tblproducts WHERE code = 'X1'");
    ASSERT_EQ(row("X1"), ""); // the other desk's deletion landed
    const std::string before = table();
    rows.Edit(twin);
    rows.setField(0, std::string("Renamed"));
    // The key the row was read by is gone, so the post is refused, even though X2 still shows the
    // same item.
    EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::NotFoundMessage);
    EXPECT_EQ(table(), before);
    // Cancel drops the pending edit before the row is deleted.
    rows.Cancel();
    EXPECT_EQ(errorOf([&] { rows.Delete(twin); }), db::TableWriter::NotFoundMessage);
    EXPECT_EQ(table(), before);
    EXPECT_EQ(row("X2"), "X2|BAT|Twin adapter|1|5.0000|1|0\n");
}

TEST_F(PgPostsByKey, RowsThatLookAlikeAreChangedOneByOne)
{
    db::RowSet& rows = m_desk->open(commands::N1);
    const std::string othersBefore = others("'P1', 'P2'");
    // P1 and P2 agree in every shown column. The second shown row turns out to be P2, and setting
    // its price to 4 changes P2 alone.
    rows.Edit(rowShowing(rows, "Patch Cable", 1));
    rows.setField(1, std::string("4"));
    rows.Post();
    EXPECT_EQ(m_database->rows("SELECT code, price FROM tblproducts WHERE code IN ('P1', 'P2') "
                               "ORDER BY code"),
              "P1|3.0000\nP2|4.0000\n");
    // The first shown row, P1, is deleted, while P2 keeps the price 4 it was just given.
    rows.Delete(rowShowing(rows, "Patch Cable", 0));
    EXPECT_EQ(m_database->rows("SELECT code, price FROM tblproducts WHERE code IN ('P1', 'P2') "
                               "ORDER BY code"),
              "P2|4.0000\n");
    EXPECT_EQ(others("'P1', 'P2'"), othersBefore);
}

TEST_F(PgPostsByKey, ARowChangedAtAnotherDeskSinceItWasReadIsRefused)
{
    db::RowSet& rows = m_desk->open(commands::N1);
    const size_t second = rowShowing(rows, "Patch Cable", 1);
    // P2 changes after it was read. The post is refused with NotFoundMessage even though the edit
    // touches only column 0.
    m_database->run("UPDATE tblproducts SET price = 9 WHERE code = 'P2'");
    const std::string before = table();
    rows.Edit(second);
    rows.setField(0, std::string("Renamed"));
    EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::NotFoundMessage);
    EXPECT_EQ(table(), before);
}

// Past the rows Open reads at first.
TEST_F(PgPostsByKey, EveryRowOfALongListingIsFoundByItsKey)
{
    // Adds 3000 BAG rows named "Same bag" with codes L00001 to L03000; for example, i = 7 gives
    // L00007. With B1 that makes 3001 rows for BAG.
    m_database->run("INSERT INTO tblproducts (code, category, item, price) SELECT "
                    "'L' || lpad(i::text, 5, '0'), 'BAG', 'Same bag', 20 FROM "
                    "generate_series(1, 3000) i");
    m_desk->prepare(commands::N6, {{"CAT", "BAG"}});
    // Open reads only a first part of the rows, as the check below requires.
    m_desk->query.Open();
    db::RowSet& rows = *m_desk->query.rowSet();
    ASSERT_LT(rows.rowCount(), 3001u); // not all read yet
    const std::string first = std::get<std::string>(rows.value(7, 0));
    rows.Edit(7);
    rows.setField(0, std::string("Bag seven"));
    rows.Post();
    // By now the row set holds all 3001 rows, so row 2900 lies past what Open read at first.
    ASSERT_EQ(rows.rowCount(), 3001u);
    rows.Edit(2900);
    rows.setField(0, std::string("Bag 2900"));
    rows.Post();
    // 3000 "Same bag" rows minus the two renamed leaves 2998; B1 was never "Same bag".
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE item = 'Same bag'"),
              "2998\n");
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE item IN ('Bag seven', "
                               "'Bag 2900')"),
              "2\n");
    EXPECT_EQ(first, "Same bag");
}

// A row that stands for several table rows has no key: it is not changed.
TEST_F(PgPostsByKey, ARowStandingForSeveralIsNotChanged)
{
    // DISTINCT and GROUP BY each fold P1 and P2 into one shown row that has no key of its own. The
    // post is refused with AmbiguousMessage, and the table stays as it was.
    for (const char* sql : {"SELECT DISTINCT item FROM tblProducts WHERE item = \"Patch Cable\"",
                            "SELECT item FROM tblProducts WHERE item = \"Patch Cable\" GROUP BY "
                            "item"}) {
        SCOPED_TRACE(sql);
        db::RowSet& rows = m_desk->open(sql);
        ASSERT_EQ(rows.rowCount(), 1u);
        const std::string before = table();
        rows.Edit(0);
        rows.setField(0, std::string("Renamed"));
        EXPECT_EQ(errorOf([&] { rows.Post(); }), db::TableWriter::AmbiguousMessage);
        EXPECT_EQ(table(), before);
        rows.Cancel();
    }
    // The session is none the worse for the key the server refused.
    EXPECT_EQ(m_desk->open(commands::N3).rowCount(), 4u);
}

// A new row gets its key back at once: changing its code and then its price
// follows it, and deleting it removes it and nothing else.
TEST_F(PgPostsByKey, ANewRowIsChangedAndDeletedAtOnce)
{
    const std::string before = table();
    db::RowSet& rows = m_desk->open("SELECT code, item, price FROM tblProducts");
    // Insert returns the index of the new row. After the first Post, later edits find it by its
    // new key: the code change to N2 and then the price change to 6.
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
    // Columns the listing does not show take the table's defaults: category and warranty NULL,
    // stock and sale 0.
    EXPECT_EQ(row("N2"), "N2|NULL|Patch Cable|NULL|6.0000|0|0\n");
    EXPECT_EQ(row("N1"), "");
    // Deleting the new row by its current key, N2, brings the table back exactly to its state
    // before.
    rows.Delete(added);
    EXPECT_EQ(table(), before);
}

} // namespace
