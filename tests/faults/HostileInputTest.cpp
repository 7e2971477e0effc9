/*
 * Checks that hostile text typed into prompts or grid cells reaches the engine only as bound
 * values. Each string in Hostile first goes through the selecting commands, which must leave the
 * table unchanged. It then goes through command 15's insert, where code, category and item must
 * read back as identical hex. A number column must refuse it, and a grid cell of the new row must
 * store it with "!" appended. A second test lowers the connection's length limit and checks that
 * an overlong entry is refused, not stored as NULL. Each test makes a fresh data file in its own
 * temporary folder.
 */
#include "CommandStatements.h"
#include "Commands.h"
#include "DbError.h"
#include "SqliteOf.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>

namespace {

using namespace std::string_literals;

// Quote breaking, parameter markers, LIKE wildcards, control characters, invalid UTF-8, a
// direction override and a 1<<20 = 1048576-byte string. The s suffix keeps the embedded NUL, which
// a plain literal would end at.
const std::string Hostile[] = {
    "'; DROP TABLE tblProducts; --",
    "\"); DELETE FROM tblProducts; --",
    "x' OR '1'='1",
    ":CAT :code ::x ?1 ?",
    "%_\\%[a-z]*",
    "embedded\0NUL"s,
    "\xff\xfe\xc3 not UTF-8",
    "\u202Eright-to-left \U0001F4A3 emoji",
    "line\r\nbreak\ttab",
    std::string(1 << 20, 'L'),
};

// Two uppercase digits per byte, high nibble first; for example "A" (0x41) gives "41". SQLite's
// hex() also writes uppercase, so the two compare directly.
std::string hex(const std::string& bytes)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override { testdata::makeDataFile(path, testdata::SmallRows); }

    // The whole schema as text, so the test can prove that no statement created or dropped
    // anything.
    std::string schema()
    {
        return testdata::queryRows(path, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
    }
    // Reads the newest row by max(rowid), which is the one command 15 has just inserted.
    std::string lastRowHex(const char* columns)
    {
        return testdata::queryRows(path, std::string("SELECT ") + columns +
                                             " FROM tblProducts WHERE rowid = "
                                             "(SELECT max(rowid) FROM tblProducts)");
    }

    testdata::TempDir dir{"computerdb-hostile"};
    std::string path = dir.file("computerdb.accdb");
};

// Entries reach the engine only as values: listings and changes that match
// nothing leave the table as it was; what is stored is stored byte for byte.
TEST_F(HostileInput, EveryPromptAndGridCellStoresItByteExact)
{
    faults::Session s(path);
    const std::string originalSchema = schema();
    int entries = 0;
    int exact = 0;
    for (const std::string& text : Hostile) {
        // Only the first 40 bytes, in hex, so NUL and invalid bytes print readably and the 1 MiB
        // string does not flood the output.
        SCOPED_TRACE(hex(text.substr(0, 40)));
        const std::string before = faults::tableState(path);
        // Commands 6 to 9 and 13: prompts whose entries only select rows.
        const std::vector<std::pair<const char*, std::vector<std::pair<const char*, std::string>>>>
            selecting = {
                {commands::N6, {{"CAT", text}}},
                {commands::N7, {{"A", text}, {"B", text}}},
                {commands::Search, {{"PATTERN", "%" + text + "%"}}},
                {commands::Search, {{"PATTERN", text + "%"}}},
                {commands::N13, {{"CAT", text}}},
            };
        for (const auto& [sql, values] : selecting) {
            s.query.Close();
            s.query.setSQL(sql);
            for (const auto& [name, value] : values)
                s.query.ParamByName(name).setValue(value);
            // Counts every bound value, not every statement.
            entries += static_cast<int>(values.size());
            // The engine's default LIKE pattern limit is 50000 bytes, so only the 1 MiB string
            // combined with a LIKE statement is expected to be refused.
            const bool likeTooLong =
                std::string(sql).find("LIKE") != std::string::npos && text.size() > 50000;
            if (likeTooLong) // the engine's own limit on patterns; it says so
                EXPECT_THROW(s.query.Open(), db::Error);
            else if (std::string(sql).rfind("SELECT", 0) == 0)
                EXPECT_NO_THROW(s.query.Open()) << sql;
            else
                EXPECT_EQ(s.query.ExecSQL(), 0) << sql;
            s.query.Close();
        }
        // The selecting statements must have changed nothing, even those run through ExecSQL.
        EXPECT_EQ(faults::tableState(path), before);

        // Command 15: the text as code, category and item.
        s.query.setSQL(commands::N15);
        for (const char* name : {"code", "cat", "item"})
            s.query.ParamByName(name).setValue(text);
        // The number parameters get "1" so that only the text columns carry the hostile value.
        for (const char* name : {"war", "price", "stock", "sale"})
            s.query.ParamByName(name).setValue("1");
        entries += 3;
        ASSERT_NO_THROW(s.query.ExecSQL());
        const std::string stored = lastRowHex("hex(code), hex(category), hex(item)");
        EXPECT_EQ(stored, hex(text) + "|" + hex(text) + "|" + hex(text) + "\n");
        // The comparison adds 1 or 0; times 3 for the three columns.
        exact += 3 * (stored == hex(text) + "|" + hex(text) + "|" + hex(text) + "\n");

        // A number column refuses it, and nothing is added.
        const std::string beforeRefusal = faults::tableState(path);
        s.query.ParamByName("code").setValue("number column");
        // The price is now the hostile text. The insert must throw, and the table must stay byte
        // for byte as it was.
        s.query.ParamByName("price").setValue(text);
        ++entries;
        EXPECT_THROW(s.query.ExecSQL(), db::Error);
        EXPECT_EQ(faults::tableState(path), beforeRefusal);

        // A grid cell: the item of the row just added, typed over.
        s.query.setSQL("SELECT code, item FROM tblProducts WHERE rowid = "
                       "(SELECT max(rowid) FROM tblProducts)");
        s.query.Open();
        db::RowSet& rows = *s.query.rowSet();
        rows.Edit(0);
        // The appended "!" makes the new value differ from the stored one, so the post is a real
        // change.
        rows.setField(1, text + "!");
        ++entries;
        ASSERT_NO_THROW(rows.Post());
        EXPECT_EQ(rows.value(0, 1), db::Value(text + "!"));
        // The fourth byte-exact value per string, which is why the total expected below is 4 per
        // entry of Hostile.
        exact += lastRowHex("hex(item)") == hex(text + "!") + "\n";
        s.query.Close();
    }
    EXPECT_EQ(schema(), originalSchema);
    std::cout << "hostile input: " << entries << " hostile entries through 6 prompts' statements "
              << "and a grid cell, " << exact << " of " << std::size(Hostile) * 4
              << " stored values byte-exact, schema unchanged" << std::endl;
    EXPECT_EQ(exact, static_cast<int>(std::size(Hostile)) * 4);
}

// An entry longer than the engine takes must be refused, never stored as NULL.
TEST_F(HostileInput, OverlongEntryIsRefusedNotStoredAsNull)
{
    faults::Session s(path);
    // Caps values at 1000 bytes on this connection only, so the 2000-byte item below exceeds it
    // both in the insert and in the grid post.
    sqlite3_limit(testdata::sqliteHandle(s.connection), SQLITE_LIMIT_LENGTH, 1000);
    const std::string before = faults::tableState(path);
    s.query.setSQL(commands::N15);
    for (const char* name : {"code", "cat", "war", "price", "stock", "sale"})
        s.query.ParamByName(name).setValue("1");
    s.query.ParamByName("item").setValue(std::string(2000, 'x'));
    EXPECT_THROW(s.query.ExecSQL(), db::Error);
    s.query.setSQL("SELECT code, item FROM tblProducts WHERE code = 'C1'");
    s.query.Open();
    s.query.rowSet()->Edit(0);
    s.query.rowSet()->setField(1, std::string(2000, 'x'));
    EXPECT_THROW(s.query.rowSet()->Post(), db::Error);
    // Drops the refused edit before Close.
    s.query.rowSet()->Cancel();
    s.query.Close();
    // Neither the insert nor the post may have left a row, a NULL or any other change.
    EXPECT_EQ(faults::tableState(path), before);
}

} // namespace
