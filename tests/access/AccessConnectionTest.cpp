// A genuine Access data file seen through the program's own connection and
// shared query: listed read-only, exactly as our own format lists the same rows.

#include "AccessTestFiles.h"
#include "CommandStatements.h"
#include "DbError.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

// The rows of products-v2010.accdb, written for our own format.
constexpr const char* SameRowsSql = R"sql(
INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES
    ('P001', 'Laptop', 'ThinkPad T14', 24, 1299.99, 5, 1),
    ('P002', 'Monitor', '27" 4K Écran – Café ☕', 36, 349.5, 0, 0),
    ('P003', 'Cable', 'USB-C cable 1m', NULL, 0.0001, 1200, 0),
    ('P004', NULL, 'Refund adjustment', 0, -15.25, NULL, 1),
    ('P005', '', '', 12, NULL, 7, 0),
    ('P006', 'Server', 'Big box 日本語', 60, 922337203685477.5807, 2147483647, 1);
)sql";

// One statement with the values for its named parameters; the map keeps them sorted by name, and
// assign sets them in that order.
struct Statement {
    const char* sql;
    std::map<std::string, std::string> parameters;
};

// The program's listings, with values a user might enter at the prompts.
const std::vector<Statement> Listings = {
    {commands::N1, {}},
    {commands::N2, {}},
    {commands::N3, {}},
    {commands::N4, {}},
    {commands::N5, {}},
    {commands::N6, {{"CAT", "laptop"}}},
    {commands::N7, {{"A", "0"}, {"B", "400"}}},
    {commands::Search, {{"PATTERN", "%Café%"}}},
    {commands::Search, {{"PATTERN", "b%"}}},
    {commands::N10, {}},
    {commands::N11, {}},
    {commands::N12, {}},
    {"SELECT code, category, item, warranty, price, stock, sale FROM tblProducts ORDER BY code",
     {}},
};

// The four data-changing commands, with the prompts' default values for 13 and 15; against an
// Access file each must fail with the refusal message.
const std::vector<Statement> Changes = {
    {commands::N13, {{"CAT", "Laptop"}}},
    {commands::N14, {}},
    {commands::N15,
     {{"code", "iPAD"},
      {"cat", "TAB"},
      {"item", "iPAD"},
      {"war", "1"},
      {"price", "12000"},
      {"stock", "100"},
      {"sale", "0"}}},
    {commands::N16, {}},
};

// Renders a cell so the comparisons see its type: integers bare, text in single quotes, doubles
// with 17 significant digits (enough to tell any two doubles apart), and any other alternative as
// NULL. The double stored for 922337203685477.5807 is 922337203685477.625, printed as
// 922337203685477.62.
std::string shown(const db::Value& value)
{
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", *d);
        return text;
    }
    if (const auto* s = std::get_if<std::string>(&value))
        return "'" + *s + "'";
    return "NULL";
}

void assign(db::TADOQuery& query, const Statement& statement)
{
    // The query is closed before its statement is replaced, and it is left closed, ready for
    // either Open or ExecSQL.
    query.Close();
    query.setSQL(statement.sql);
    for (const auto& [name, value] : statement.parameters)
        query.ParamByName(name).setValue(value);
}

std::string listing(db::TADOQuery& query, const Statement& statement)
{
    assign(query, statement);
    query.Open();
    db::RowSet& rows = *query.rowSet();
    // All rows are fetched first so that rowCount covers the whole result when the loop reads it.
    rows.fetchAll();
    std::string text;
    // The header line holds the column names joined by '|'; each row then follows as one line in
    // the same form.
    for (int c = 0; c < rows.columnCount(); ++c)
        text += (c ? "|" : "") + rows.columns()[static_cast<size_t>(c)].name;
    text += '\n';
    for (size_t r = 0; r < rows.rowCount(); ++r) {
        for (int c = 0; c < rows.columnCount(); ++c) {
            if (c)
                text += '|';
            text += shown(rows.value(r, c));
        }
        text += '\n';
    }
    return text;
}

// Each test works on a fresh copy of the Access fixture, named computerdb.accdb, in its own
// temporary folder.
class AccessConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        accesstest::copyFile(accesstest::fixture("products-v2010.accdb"), m_accessFile);
        // Taken before anything opens the file, this is the baseline TearDown compares against.
        m_checksum = testdata::fileChecksum(m_accessFile);
        m_connection.setConnectionString(testdata::connectionStringFor(m_accessFile));
    }

    void TearDown() override
    {
        // Query and connection are closed before the checks, so nothing holds the file while its
        // bytes and its folder are inspected.
        m_query.Close();
        m_connection.Close();
        // Not a byte changed, and no lock or journal file beside it.
        EXPECT_EQ(testdata::fileChecksum(m_accessFile), m_checksum);
        EXPECT_EQ(accesstest::folderListing(m_folder.path()), "computerdb.accdb");
    }

    testdata::TempDir m_folder;
    // Members are built in declaration order: m_folder before the path made from it, and
    // m_connection before the query bound to it.
    std::string m_accessFile = m_folder.file("computerdb.accdb");
    std::string m_checksum;
    db::TADOConnection m_connection;
    db::TADOQuery m_query{m_connection};
};

} // namespace

TEST_F(AccessConnection, ListsNullsEmptyTextUnicodeCurrencyAndYesNoAsTheFileHoldsThem)
{
    // Listings.back() lists every column ordered by code. P005's empty texts stay distinct from
    // P004's NULL, and P006's price shows as the nearest double.
    EXPECT_EQ(listing(m_query, Listings.back()),
              "code|category|item|warranty|price|stock|sale\n"
              "'P001'|'Laptop'|'ThinkPad T14'|24|1299.99|5|1\n"
              "'P002'|'Monitor'|'27\" 4K Écran – Café ☕'|36|349.5|0|0\n"
              "'P003'|'Cable'|'USB-C cable 1m'|NULL|0.0001|1200|0\n"
              "'P004'|NULL|'Refund adjustment'|0|-15.25|NULL|1\n"
              "'P005'|''|''|12|NULL|7|0\n"
              "'P006'|'Server'|'Big box 日本語'|60|922337203685477.62|2147483647|1\n");
    EXPECT_TRUE(m_connection.ReadOnly());
    // IS NULL must match only P004, because P005's empty category is text, not NULL.
    EXPECT_EQ(listing(m_query, {"SELECT code FROM tblProducts WHERE category IS NULL", {}}),
              "code\n'P004'\n");
}

TEST_F(AccessConnection, EveryListingShowsWhatOurOwnFormatShowsForTheSameRows)
{
    const std::string ownFile = m_folder.file("own.db");
    testdata::makeDataFile(ownFile, SameRowsSql);
    db::TADOConnection ownConnection;
    ownConnection.setConnectionString(testdata::connectionStringFor(ownFile));
    db::TADOQuery ownQuery(ownConnection);
    for (const Statement& statement : Listings) {
        SCOPED_TRACE(statement.sql);
        EXPECT_EQ(listing(m_query, statement), listing(ownQuery, statement));
    }
    ownQuery.Close();
    ownConnection.Close();
    // The own file lives in m_folder, so it is removed before TearDown expects computerdb.accdb to
    // be alone there.
    std::remove(ownFile.c_str());
}

// After every change is refused, the count and the warranty sum confirm the rows: 6 products, and
// 24 + 36 + 0 + 12 + 60 = 132, with the NULL warranty left out of the sum.
TEST_F(AccessConnection, EveryChangeAndGridEditIsRefusedNamingTheConversion)
{
    const std::string refusal = "is a Microsoft Access database, opened read-only, so it cannot "
                                "be changed. Convert it with computerdb-import";
    for (const Statement& statement : Changes) {
        SCOPED_TRACE(statement.sql);
        assign(m_query, statement);
        try {
            m_query.ExecSQL();
            ADD_FAILURE() << "the change ran";
        } catch (const db::Error& e) {
            EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
        }
    }
    // Run for its side effect: the query is left open, so its row set can be asked about editing.
    listing(m_query, Listings.back());
    db::RowSet& rows = *m_query.rowSet();
    // The row set refuses editing itself, and its stated reason carries the same conversion
    // advice.
    EXPECT_FALSE(rows.canModify());
    EXPECT_NE(rows.readOnlyReason().find(refusal), std::string::npos);
    EXPECT_THROW(rows.Edit(0), db::Error);
    EXPECT_THROW(rows.Insert(0), db::Error);
    EXPECT_THROW(rows.Delete(0), db::Error);
    // Nothing changed in the copy either.
    EXPECT_EQ(listing(m_query, {"SELECT count(*) AS n, sum(warranty) AS w FROM tblProducts", {}}),
              "n|w\n6|132\n");
}
