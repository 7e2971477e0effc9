// The sixteen commands through the program's own data layer (its query, the
// window's statements and prompts) on a data file and on a link file leading
// to a server table of the same rows: the same rows listed, the same table left.

#include "CommandStatements.h"
#include "PgTestServer.h"
#include "ProgramDesk.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

using pgtest::Desk;

// Entries that break careless quoting or matching.
const char* const EdgeRows =
    "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES "
    "('EDG001', 'Cab', '', 1, 5, 1, 0), "
    "('EDG002', 'bag', '100% cotton_bag', NULL, 150, 2, 0), "
    "('EDG003', 'Q''\"', 'O''Brien \"quoted\" bag', 2, 199.99, 0, 1), "
    "('EDG004', 'BAT', 'back\\slash cell', 0, 100, 3, 0), "
    "('EDG005', '', NULL, NULL, 200, 0, 0);";

// A cell as both must agree on it: a number (the server's text of a numeric
// column included) by value, a text byte for byte.
std::string cellText(const db::Value& value)
{
    char number[64];
    if (db::isNull(value))
        return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        std::snprintf(number, sizeof number, "%.10g", static_cast<double>(*i));
        return number;
    }
    if (const auto* r = std::get_if<double>(&value)) {
        std::snprintf(number, sizeof number, "%.10g", *r);
        return number;
    }
    if (const auto* t = std::get_if<std::string>(&value)) {
        char* end = nullptr;
        const double parsed = std::strtod(t->c_str(), &end);
        if (!t->empty() && end && *end == '\0') {
            std::snprintf(number, sizeof number, "%.10g", parsed);
            return number;
        }
        return "'" + *t + "'";
    }
    return "blob";
}

struct Listing {
    std::vector<std::string> columns;
    std::multiset<std::string> rows;
};

Listing listed(const db::RowSet& rows)
{
    Listing listing;
    for (const db::Column& c : rows.columns())
        listing.columns.push_back(c.name);
    for (size_t r = 0; r < rows.rowCount(); ++r) {
        std::string row;
        for (int c = 0; c < rows.columnCount(); ++c)
            row += (c ? "|" : "") + cellText(rows.value(r, c));
        listing.rows.insert(row);
    }
    return listing;
}

class FileAndLink : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        m_database->run(EdgeRows);
        const std::string file = m_dir.file("file.accdb");
        testdata::makeDataFile(file, pgtest::dataFile("sample.sql") + EdgeRows);
        const std::string link = m_dir.file("link.accdb");
        pgtest::writeLinkFile(link, m_database->connection());
        m_file = std::make_unique<Desk>(file);
        m_link = std::make_unique<Desk>(link);
    }

    void expectSameTable()
    {
        const char* all = "SELECT code, category, item, warranty, price, stock, sale FROM "
                          "tblProducts";
        EXPECT_EQ(listed(m_link->open(all)).rows, listed(m_file->open(all)).rows);
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    testdata::TempDir m_dir;
    std::unique_ptr<Desk> m_file;
    std::unique_ptr<Desk> m_link;
};

struct Case {
    const char* name;
    const char* statement;
    Desk::Values values;
};

// The listings with their prompts' values as the handlers set them: commands
// 8 and 9 put the word inside the pattern as N81Click and N91Click do.
const Case Listings[] = {
    {"N1", commands::N1, {}},
    {"N2", commands::N2, {}},
    {"N3", commands::N3, {}},
    {"N4", commands::N4, {}},
    {"N5", commands::N5, {}},
    {"N6", commands::N6, {{"CAT", "BAG"}}},
    {"N6OtherLetterCase", commands::N6, {{"CAT", "bag"}}},
    {"N6Empty", commands::N6, {{"CAT", ""}}},
    {"N6Quotes", commands::N6, {{"CAT", "Q'\""}}},
    {"N7", commands::N7, {{"A", "100"}, {"B", "200"}}},
    {"N7Reversed", commands::N7, {{"A", "200"}, {"B", "100"}}},
    {"N7Empty", commands::N7, {{"A", ""}, {"B", ""}}},
    {"N8", commands::Search, {{"PATTERN", "%e%"}}},
    {"N8Empty", commands::Search, {{"PATTERN", "%%"}}},
    {"N8Percent", commands::Search, {{"PATTERN", "%%%"}}},
    {"N8Underscore", commands::Search, {{"PATTERN", "%_%"}}},
    {"N8Backslash", commands::Search, {{"PATTERN", "%\\%"}}},
    {"N8Quotes", commands::Search, {{"PATTERN", "%\"%"}}},
    {"N8Apostrophe", commands::Search, {{"PATTERN", "%'%"}}},
    {"N9", commands::Search, {{"PATTERN", "W%"}}},
    {"N9Empty", commands::Search, {{"PATTERN", "%"}}},
    {"N9OtherLetterCase", commands::Search, {{"PATTERN", "o'%"}}},
    {"N10", commands::N10, {}},
    {"N11", commands::N11, {}},
    {"N12", commands::N12, {}},
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

class ProgramListings : public FileAndLink, public testing::WithParamInterface<Case> {};

TEST_P(ProgramListings, AreTheSameOnTheFileAndOnTheLink)
{
    const Case& c = GetParam();
    const std::string name = c.name;
    if (name == "N7Empty") {
        // An empty bound is no number on either: the file lists nothing, the server refuses.
        EXPECT_TRUE(listed(m_file->open(c.statement, c.values)).rows.empty());
        EXPECT_THROW(m_link->open(c.statement, c.values), db::Error);
        return;
    }
    const Listing link = listed(m_link->open(c.statement, c.values));
    const Listing file = listed(m_file->open(c.statement, c.values));
    EXPECT_EQ(link.rows, file.rows);
    EXPECT_EQ(file.rows.empty(), name == "N7Reversed");
    if (name == "N10")
        EXPECT_EQ(link.columns, (std::vector<std::string>{"category", "count"}));
    else
        EXPECT_EQ(link.columns, file.columns);
}

INSTANTIATE_TEST_SUITE_P(Commands, ProgramListings, testing::ValuesIn(Listings),
                         [](const auto& test) { return std::string(test.param.name); });

// What the README says of command 7 with "abc": nothing on the file, the
// server's own refusal on the link; the query goes on afterwards.
TEST_F(FileAndLink, NonNumericBoundInSevenIsRefusedOnlyByTheServer)
{
    const Desk::Values bounds = {{"A", "abc"}, {"B", "200"}};
    EXPECT_TRUE(listed(m_file->open(commands::N7, bounds)).rows.empty());
    try {
        m_link->open(commands::N7, bounds);
        FAIL() << "the server took abc for a number";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("invalid input syntax for type numeric"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(listed(m_link->open(commands::N7, {{"A", "100"}, {"B", "200"}})).rows,
              listed(m_file->open(commands::N7, {{"A", "100"}, {"B", "200"}})).rows);
}

Desk::Values product(const char* code, const char* price = "12000", const char* sale = "0")
{
    Desk::Values values;
    for (const commands::Prompt& p : commands::N15Prompts)
        values.emplace_back(p.parameter, p.defaultText);
    values[0].second = code;
    values[4].second = price;
    values[6].second = sale;
    return values;
}

TEST_F(FileAndLink, ChangingCommandsLeaveTheSameTable)
{
    struct Change {
        const char* statement;
        Desk::Values values;
        bool refused;
    };
    const Change changes[] = {
        {commands::N13, {{"CAT", "BAG"}}, false},
        {commands::N13, {{"CAT", "bag"}}, false},
        {commands::N13, {{"CAT", "Q'\""}}, false},
        {commands::N13, {{"CAT", ""}}, false},
        {commands::N14, {}, false},
        {commands::N15, product("iPAD"), false},
        {commands::N15, product("iPAD"), true}, // the same code again
        {commands::N15, product("IPAD"), true}, // codes ignore letter case
        {commands::N15, product("O'\"\\%_"), false},
        {commands::N15, product("P1", ""), true},
        {commands::N15, product("P2", "1", "yes"), true},
        {commands::N16, {}, false},
        {commands::N16, {}, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(std::string(change.statement) + " with " +
                     (change.values.empty() ? "" : change.values.front().second));
        bool linkRefused = false;
        bool fileRefused = false;
        long long linkCount = -1;
        long long fileCount = -1;
        try {
            linkCount = m_link->exec(change.statement, change.values);
        } catch (const db::Error&) {
            linkRefused = true;
        }
        try {
            fileCount = m_file->exec(change.statement, change.values);
        } catch (const db::Error&) {
            fileRefused = true;
        }
        EXPECT_EQ(linkRefused, change.refused);
        EXPECT_EQ(fileRefused, change.refused);
        EXPECT_EQ(linkCount, fileCount);
        expectSameTable();
    }
    // The hostile code is stored byte for byte on the server.
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE code::text = "
                               "'O''\"\\%_'"),
              "1\n");
}

} // namespace
