// The sixteen commands on both engines: the same rows on a data file and on
// the server, the same statements as the window sends them (markers replaced),
// and the same results, edge entries included.

#include "CommandStatements.h"
#include "DbError.h"
#include "ParameterMarkers.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "SqliteHandles.h"
#include "Statement.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

// Entries that break careless quoting or matching, on both engines.
const char* const EdgeRows =
    "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES "
    "('EDG001', 'Cab', '', 1, 5, 1, 0), "
    "('EDG002', 'bag', '100% cotton_bag', NULL, 150, 2, 0), "
    "('EDG003', 'Q''\"', 'O''Brien \"quoted\" bag', 2, 199.99, 0, 1), "
    "('EDG004', 'BAT', 'back\\slash cell', 0, 100, 3, 0), "
    "('EDG005', '', NULL, NULL, 200, 0, 0);";

struct Listing {
    std::vector<std::string> columns;
    std::multiset<std::string> rows;
};

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A cell as both engines must agree on it: numbers by value, texts byte for byte.
std::string cellText(const db::Value& value, bool exactNumber)
{
    if (db::isNull(value))
        return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return number(static_cast<double>(*i));
    if (const auto* r = std::get_if<double>(&value))
        return number(*r);
    if (const auto* t = std::get_if<std::string>(&value))
        return exactNumber ? number(std::strtod(t->c_str(), nullptr)) : "'" + *t + "'";
    return "blob";
}

Listing onServer(db::EngineConnection& server, const char* statement,
                 const std::vector<std::string>& values)
{
    const db::MarkedStatement marked = db::replaceParameterMarkers(statement);
    const auto s = server.prepare(marked.sql);
    for (size_t i = 0; i < values.size(); ++i)
        s->bindText(static_cast<int>(i) + 1, values[i]);
    Listing listing;
    db::RowStore store(static_cast<int>(s->columns().size()));
    while (!s->done())
        s->fetchInto(store, 7); // several slices, as the grid reads them
    for (const db::Column& c : s->columns())
        listing.columns.push_back(c.name);
    for (size_t r = 0; r < store.rowCount(); ++r) {
        std::string row;
        for (int c = 0; c < store.columnCount(); ++c) {
            if (c)
                row += '|';
            row += cellText(store.value(r, c),
                            s->columns()[static_cast<size_t>(c)].declaredType == "numeric");
        }
        listing.rows.insert(row);
    }
    return listing;
}

Listing onFile(sqlite3* file, const char* statement, const std::vector<std::string>& values)
{
    const db::MarkedStatement marked = db::replaceParameterMarkers(statement);
    db::Statement s(file, marked.sql);
    for (size_t i = 0; i < values.size(); ++i)
        s.bindText(static_cast<int>(i) + 1, values[i]);
    Listing listing;
    for (int c = 0; c < s.columnCount(); ++c)
        listing.columns.emplace_back(sqlite3_column_name(s.handle(), c));
    while (s.step()) {
        std::string row;
        for (int c = 0; c < s.columnCount(); ++c) {
            if (c)
                row += '|';
            row += cellText(s.columnValue(c), false);
        }
        listing.rows.insert(row);
    }
    return listing;
}

long long changeOnServer(db::EngineConnection& server, const char* statement,
                         const std::vector<std::string>& values)
{
    const db::MarkedStatement marked = db::replaceParameterMarkers(statement);
    const auto s = server.prepare(marked.sql);
    for (size_t i = 0; i < values.size(); ++i)
        s->bindText(static_cast<int>(i) + 1, values[i]);
    return s->execute();
}

long long changeOnFile(sqlite3* file, const char* statement, const std::vector<std::string>& values)
{
    const db::MarkedStatement marked = db::replaceParameterMarkers(statement);
    db::Statement s(file, marked.sql);
    for (size_t i = 0; i < values.size(); ++i)
        s.bindText(static_cast<int>(i) + 1, values[i]);
    while (s.step()) {
    }
    return sqlite3_changes(file);
}

class BothEngines : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        m_database->run(EdgeRows);
        m_server = std::make_unique<db::pg::PgConnection>(m_database->connection(), "tblproducts");
        m_file = db::openSqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "test");
        db::executeSql(m_file.get(), pgtest::dataFile("schema.sql"), "schema");
        db::executeSql(m_file.get(), pgtest::dataFile("sample.sql"), "sample");
        db::executeSql(m_file.get(), EdgeRows, "edge rows");
    }

    void expectSameTable()
    {
        const char* all =
            "SELECT code, category, item, warranty, price, stock, sale FROM tblProducts";
        EXPECT_EQ(onServer(*m_server, all, {}).rows, onFile(m_file.get(), all, {}).rows);
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    std::unique_ptr<db::pg::PgConnection> m_server;
    db::SqliteHandle m_file;
};

struct ListingCase {
    const char* name;
    const char* statement;
    std::vector<std::string> values;
};

const ListingCase Listings[] = {
    {"N1", commands::N1, {}},
    {"N2", commands::N2, {}},
    {"N3", commands::N3, {}},
    {"N4", commands::N4, {}},
    {"N5", commands::N5, {}},
    {"N6", commands::N6, {"BAG"}},
    {"N6OtherLetterCase", commands::N6, {"bag"}},
    {"N6Empty", commands::N6, {""}},
    {"N6Quotes", commands::N6, {"Q'\""}},
    {"N7", commands::N7, {"100", "200"}},
    {"N7Reversed", commands::N7, {"200", "100"}},
    {"N7Decimals", commands::N7, {"100.5", "199.99"}},
    {"N8", commands::Search, {"%e%"}},
    {"N8Empty", commands::Search, {"%%"}},
    {"N8Percent", commands::Search, {"%%%"}},
    {"N8Underscore", commands::Search, {"%_%"}},
    {"N8Backslash", commands::Search, {"%\\%"}},
    {"N8Quote", commands::Search, {"%\"%"}},
    {"N8Apostrophe", commands::Search, {"%'%"}},
    {"N9", commands::Search, {"W%"}},
    {"N9Empty", commands::Search, {"%"}},
    {"N9OtherLetterCase", commands::Search, {"o'%"}},
    {"N10", commands::N10, {}},
    {"N11", commands::N11, {}},
    {"N12", commands::N12, {}},
};

std::ostream& operator<<(std::ostream& out, const ListingCase& c)
{
    return out << c.name;
}

class SixteenCommands : public BothEngines, public testing::WithParamInterface<ListingCase> {};

TEST_P(SixteenCommands, ListTheSameRows)
{
    const ListingCase& c = GetParam();
    const Listing server = onServer(*m_server, c.statement, c.values);
    const Listing file = onFile(m_file.get(), c.statement, c.values);
    EXPECT_EQ(server.rows, file.rows);
    // Only BETWEEN with its bounds reversed finds nothing, on both.
    EXPECT_EQ(file.rows.empty(), std::string(c.name) == "N7Reversed");
    // An unnamed column is named by each engine: count(*) here, count there.
    if (std::string(c.name) == "N10")
        EXPECT_EQ(server.columns, (std::vector<std::string>{"category", "count"}));
    else
        EXPECT_EQ(server.columns, file.columns);
}

INSTANTIATE_TEST_SUITE_P(Listings, SixteenCommands, testing::ValuesIn(Listings),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(BothEngines, ChangesLeaveTheSameTable)
{
    struct Change {
        const char* statement;
        std::vector<std::string> values;
        bool refused;
    };
    const std::vector<std::string> defaults = {"iPAD", "TAB", "iPAD", "1", "12000", "100", "0"};
    const Change changes[] = {
        {commands::N13, {"BAG"}, false},
        {commands::N13, {"bag"}, false}, // twice, and in another letter case
        {commands::N13, {"none such"}, false},
        {commands::N14, {}, false},
        {commands::N15, defaults, false},
        {commands::N15, defaults, true},                                 // the same code again
        {commands::N15, {"IPAD", "TAB", "x", "1", "1", "1", "0"}, true}, // codes ignore letter case
        {commands::N15, {"P1", "TAB", "x", "1", "", "1", "0"}, true},    // an empty price
        {commands::N15, {"P2", "TAB", "x", "1", "1", "1", "yes"}, true}, // sale is 0 or 1
        {commands::N15, {"P3", "TAB", "x", "1", "1", "1", "2"}, true},
        {commands::N15, {"P4", "", "", "", "0.00005", "0", "1"}, true}, // an empty warranty
        {commands::N15, {"P5", "", "", "3", "0.00005", "0", "1"}, false},
        {commands::N16, {}, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(std::string(change.statement) + " with " +
                     (change.values.empty() ? "" : change.values.back()));
        bool serverRefused = false;
        bool fileRefused = false;
        try {
            changeOnServer(*m_server, change.statement, change.values);
        } catch (const db::Error&) {
            serverRefused = true;
        }
        try {
            changeOnFile(m_file.get(), change.statement, change.values);
        } catch (const db::Error&) {
            fileRefused = true;
        }
        EXPECT_EQ(serverRefused, change.refused);
        EXPECT_EQ(fileRefused, change.refused);
        expectSameTable();
    }
}

TEST_F(BothEngines, ChangesCountTheirRows)
{
    EXPECT_EQ(changeOnServer(*m_server, commands::N13, {"BAG"}),
              changeOnFile(m_file.get(), commands::N13, {"BAG"}));
    EXPECT_EQ(changeOnServer(*m_server, commands::N16, {}),
              changeOnFile(m_file.get(), commands::N16, {}));
    EXPECT_EQ(changeOnServer(*m_server, commands::N16, {}), 0);
}

// The one place the engines answer differently by their own right: the file
// compares a number with a text as smaller and lists nothing; the server
// cannot read "abc" as a number and says so.
TEST_F(BothEngines, NonNumericBoundInSeven)
{
    EXPECT_TRUE(onFile(m_file.get(), commands::N7, {"abc", "200"}).rows.empty());
    try {
        onServer(*m_server, commands::N7, {"abc", "200"});
        FAIL() << "the server took abc for a number";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("invalid input syntax for type numeric"),
                  std::string::npos)
            << e.what();
    }
    // The connection goes on.
    EXPECT_EQ(onServer(*m_server, commands::N7, {"100", "200"}).rows.size(),
              onFile(m_file.get(), commands::N7, {"100", "200"}).rows.size());
}

TEST_F(BothEngines, TableColumnsSayWhereTheyComeFrom)
{
    const auto s = m_server->prepare("SELECT item, price, count(*) AS n FROM tblProducts GROUP BY "
                                     "item, price");
    const std::vector<db::Column>& columns = s->columns();
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].table, "tblproducts");
    EXPECT_EQ(columns[0].origin, "item");
    EXPECT_EQ(columns[0].declaredType, "citext");
    EXPECT_EQ(columns[1].declaredType, "numeric");
    EXPECT_TRUE(columns[2].table.empty());
    EXPECT_FALSE(s->changesData());
}

TEST_F(BothEngines, NumericOfTheTableKeepsTheServersText)
{
    const auto s = m_server->prepare("SELECT price, max(price) FROM tblProducts WHERE code = "
                                     "\"CAB001\" GROUP BY price");
    db::RowStore store(2);
    s->fetchInto(store, 10);
    EXPECT_EQ(store.value(0, 0), db::Value(std::string("12.5000")));
    EXPECT_EQ(store.value(0, 1), db::Value(12.5));
}

} // namespace

namespace {

TEST_F(BothEngines, StatementTheServerCannotReadIsRefusedWhenPreparedAndTheConnectionGoesOn)
{
    try {
        m_server->prepare("SELECT item FROM tblProducts WHERE");
        FAIL() << "prepared";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
    EXPECT_THROW(m_server->prepare("SELECT nothing FROM tblProducts"), db::Error);
    EXPECT_EQ(onServer(*m_server, commands::N3, {}).rows,
              onFile(m_file.get(), commands::N3, {}).rows);
}

} // namespace
