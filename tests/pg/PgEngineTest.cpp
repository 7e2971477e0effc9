// The sixteen commands on both engines: the same rows on a data file and on
// the server, the same statements as the window sends them (markers replaced),
// and the same results, edge entries included.

#include "CommandCases.h"
#include "CommandStatements.h"
#include "DbError.h"
#include "ParameterMarkers.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "SqliteHandles.h"
#include "Statement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

using pgtest::Listing;
using pgtest::Values;

// The values in the order of the statement's markers, as the program binds them.
std::vector<std::string> inMarkerOrder(const db::MarkedStatement& marked, const Values& values)
{
    // For each marker name in statement order, this looks up the value with that name. A name with
    // no value throws invalid_argument, and a name that appears twice is bound twice. Example:
    // names A, B with values {B:200, A:100} give "100", "200".
    std::vector<std::string> ordered;
    for (const std::string& name : marked.names) {
        const auto named = std::find_if(values.begin(), values.end(),
                                        [&](const auto& value) { return name == value.first; });
        if (named == values.end())
            throw std::invalid_argument("no value for :" + name);
        ordered.push_back(named->second);
    }
    return ordered;
}

std::unique_ptr<db::EngineStatement> preparedOnServer(db::EngineConnection& server,
                                                      const char* statement, const Values& values)
{
    // replaceParameterMarkers gives the engine's SQL and the marker names in order; binding
    // positions start at 1.
    const db::MarkedStatement marked = db::replaceParameterMarkers(statement);
    auto s = server.prepare(marked.sql);
    const std::vector<std::string> ordered = inMarkerOrder(marked, values);
    for (size_t i = 0; i < ordered.size(); ++i)
        s->bindText(static_cast<int>(i) + 1, ordered[i]);
    return s;
}

db::Statement preparedOnFile(sqlite3* file, const char* statement, const Values& values)
{
    const db::MarkedStatement marked = db::replaceParameterMarkers(statement);
    db::Statement s(file, marked.sql);
    const std::vector<std::string> ordered = inMarkerOrder(marked, values);
    for (size_t i = 0; i < ordered.size(); ++i)
        s.bindText(static_cast<int>(i) + 1, ordered[i]);
    return s;
}

// Lists a statement on the server. It reads slices of 7 rows until done, so results that span
// several fetches are joined as the grid joins them.
Listing onServer(db::EngineConnection& server, const char* statement, const Values& values = {})
{
    const auto s = preparedOnServer(server, statement, values);
    Listing listing;
    // The store's width comes from the prepared statement's columns, which are known before any
    // fetch.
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
            // cellText is told which server columns are numeric; file cells are always passed
            // false.
            row += pgtest::cellText(store.value(r, c),
                                    s->columns()[static_cast<size_t>(c)].declaredType == "numeric");
        }
        // A one-argument insert, so listing.rows is an associative container and the two engines'
        // row order plays no part in the comparison.
        listing.rows.insert(row);
    }
    return listing;
}

Listing onFile(sqlite3* file, const char* statement, const Values& values = {})
{
    db::Statement s = preparedOnFile(file, statement, values);
    Listing listing;
    for (int c = 0; c < s.columnCount(); ++c)
        listing.columns.emplace_back(sqlite3_column_name(s.handle(), c));
    // step answers true for each row, until the statement is done.
    while (s.step()) {
        std::string row;
        for (int c = 0; c < s.columnCount(); ++c) {
            if (c)
                row += '|';
            row += pgtest::cellText(s.columnValue(c), false);
        }
        listing.rows.insert(row);
    }
    return listing;
}

long long changeOnServer(db::EngineConnection& server, const char* statement,
                         const Values& values = {})
{
    // execute returns the count of rows the statement changed.
    return preparedOnServer(server, statement, values)->execute();
}

long long changeOnFile(sqlite3* file, const char* statement, const Values& values = {})
{
    db::Statement s = preparedOnFile(file, statement, values);
    // Steps until done; sqlite3_changes then gives the rows changed by this statement.
    while (s.step()) {
    }
    return sqlite3_changes(file);
}

class BothEngines : public testing::Test {
protected:
    // The server database gets EdgeRows. The in-memory SQLite file is built from schema.sql,
    // sample.sql and then EdgeRows, so both engines are meant to start from the same rows.
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        m_database->run(pgtest::EdgeRows);
        m_server = std::make_unique<db::pg::PgConnection>(m_database->connection(), "tblproducts");
        m_file = db::openSqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "test");
        db::executeSql(m_file.get(), pgtest::dataFile("schema.sql"), "schema");
        db::executeSql(m_file.get(), pgtest::dataFile("sample.sql"), "sample");
        db::executeSql(m_file.get(), pgtest::EdgeRows, "edge rows");
    }

    // Lists every column on both engines and compares only the rows, since the column names may
    // differ.
    void expectSameTable()
    {
        const char* all =
            "SELECT code, category, item, warranty, price, stock, sale FROM tblProducts";
        EXPECT_EQ(onServer(*m_server, all).rows, onFile(m_file.get(), all).rows);
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    std::unique_ptr<db::pg::PgConnection> m_server;
    db::SqliteHandle m_file;
};

class SixteenCommands : public BothEngines,
                        public testing::WithParamInterface<pgtest::ListingCase> {};

TEST_P(SixteenCommands, ListTheSameRows)
{
    const pgtest::ListingCase& c = GetParam();
    const Listing file = onFile(m_file.get(), c.statement, c.values);
    // The file's emptiness must match the case's flag, so a case that should list rows cannot pass
    // with both engines listing nothing.
    EXPECT_EQ(file.rows.empty(), c.empty);
    // For a case the server refuses, only the refusal is checked.
    if (c.serverRefuses) {
        EXPECT_THROW(onServer(*m_server, c.statement, c.values), db::Error);
        return;
    }
    const Listing server = onServer(*m_server, c.statement, c.values);
    EXPECT_EQ(server.rows, file.rows);
    // An empty serverColumns means the server must name its columns as the file does; otherwise
    // the case gives the server's own names.
    EXPECT_EQ(server.columns, c.serverColumns.empty() ? file.columns : c.serverColumns);
}

// Each generated test takes its name from its case's name.
INSTANTIATE_TEST_SUITE_P(Listings, SixteenCommands, testing::ValuesIn(pgtest::ListingCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(BothEngines, ChangesLeaveTheSameTable)
{
    // Cases run in order on the same two tables, so each change meets the table the earlier ones
    // left. expectSameTable after each one catches the first place the engines part. A refused
    // change keeps its count at -1 on both engines.
    for (const pgtest::ChangeCase& change : pgtest::ChangeCases) {
        SCOPED_TRACE(change.name);
        bool serverRefused = false;
        bool fileRefused = false;
        long long serverCount = -1;
        long long fileCount = -1;
        try {
            serverCount = changeOnServer(*m_server, change.statement, change.values);
        } catch (const db::Error&) {
            serverRefused = true;
        }
        try {
            fileCount = changeOnFile(m_file.get(), change.statement, change.values);
        } catch (const db::Error&) {
            fileRefused = true;
        }
        EXPECT_EQ(serverRefused, change.refused);
        EXPECT_EQ(fileRefused, change.refused);
        EXPECT_EQ(serverCount, fileCount);
        expectSameTable();
    }
}

TEST_F(BothEngines, ChangesCountTheirRows)
{
    // N13 with CAT = BAG must change the same number of rows on both engines.
    EXPECT_EQ(changeOnServer(*m_server, commands::N13, {{"CAT", "BAG"}}),
              changeOnFile(m_file.get(), commands::N13, {{"CAT", "BAG"}}));
    EXPECT_EQ(changeOnServer(*m_server, commands::N16), changeOnFile(m_file.get(), commands::N16));
    // N16 has run once on the server, so a second run finds nothing left to change and counts 0.
    EXPECT_EQ(changeOnServer(*m_server, commands::N16), 0);
}

// The one place the engines answer differently by their own right.
TEST_F(BothEngines, NonNumericBoundInSeven)
{
    // With non-numeric bounds, the file lists no rows and the server refuses the statement.
    EXPECT_TRUE(onFile(m_file.get(), commands::N7, pgtest::NonNumericBounds).rows.empty());
    try {
        onServer(*m_server, commands::N7, pgtest::NonNumericBounds);
        FAIL() << "the server took abc for a number";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find(pgtest::NotANumberRefusal), std::string::npos)
            << e.what();
    }
    // The connection goes on.
    const Values bounds = {{"A", "100"}, {"B", "200"}};
    // After the refusal, the same server connection lists as many rows as the file.
    EXPECT_EQ(onServer(*m_server, commands::N7, bounds).rows.size(),
              onFile(m_file.get(), commands::N7, bounds).rows.size());
}

TEST_F(BothEngines, TableColumnsSayWhereTheyComeFrom)
{
    // Server columns report their source table, origin column and declared type. item is citext
    // and price numeric, while count(*) has no table. A SELECT does not change data.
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
    // price from the table keeps the server's text "12.5000", while max(price), an expression,
    // comes back as the double 12.5.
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
        // The server refuses a statement that cannot be read at prepare, not at fetch, and so does
        // a statement with an unknown column. N3 then still lists what the file lists.
        m_server->prepare("SELECT item FROM tblProducts WHERE");
        FAIL() << "prepared";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
    EXPECT_THROW(m_server->prepare("SELECT nothing FROM tblProducts"), db::Error);
    EXPECT_EQ(onServer(*m_server, commands::N3).rows, onFile(m_file.get(), commands::N3).rows);
}

} // namespace
