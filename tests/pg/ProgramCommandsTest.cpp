// The sixteen commands through the program's own data layer (its query, the
// window's statements and prompts) on a data file and on a link file leading
// to a server table of the same rows: the same rows listed, the same table left.

#include "CommandCases.h"
#include "CommandStatements.h"
#include "PgTestServer.h"
#include "ProgramDesk.h"
#include "TestData.h"

#include <gtest/gtest.h>

namespace {

using pgtest::Desk;

using pgtest::Listing;

Listing listed(const db::RowSet& rows)
{
    Listing listing;
    for (const db::Column& c : rows.columns())
        listing.columns.push_back(c.name);
    for (size_t r = 0; r < rows.rowCount(); ++r) {
        std::string row;
        for (int c = 0; c < rows.columnCount(); ++c)
            row +=
                (c ? "|" : "") +
                pgtest::cellText(rows.value(r, c),
                                 rows.columns()[static_cast<size_t>(c)].declaredType == "numeric");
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
        m_database->run(pgtest::EdgeRows);
        const std::string file = m_dir.file("file.accdb");
        testdata::makeDataFile(file, pgtest::dataFile("sample.sql") + pgtest::EdgeRows);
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

class ProgramListings : public FileAndLink,
                        public testing::WithParamInterface<pgtest::ListingCase> {};

TEST_P(ProgramListings, AreTheSameOnTheFileAndOnTheLink)
{
    const pgtest::ListingCase& c = GetParam();
    const Listing file = listed(m_file->open(c.statement, c.values));
    EXPECT_EQ(file.rows.empty(), c.empty);
    if (c.serverRefuses) {
        EXPECT_THROW(m_link->open(c.statement, c.values), db::Error);
        return;
    }
    const Listing link = listed(m_link->open(c.statement, c.values));
    EXPECT_EQ(link.rows, file.rows);
    EXPECT_EQ(link.columns, c.serverColumns.empty() ? file.columns : c.serverColumns);
}

INSTANTIATE_TEST_SUITE_P(Commands, ProgramListings, testing::ValuesIn(pgtest::ListingCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What the README says of command 7 with "abc": nothing on the file, the
// server's own refusal on the link; the query goes on afterwards.
TEST_F(FileAndLink, NonNumericBoundInSevenIsRefusedOnlyByTheServer)
{
    EXPECT_TRUE(listed(m_file->open(commands::N7, pgtest::NonNumericBounds)).rows.empty());
    try {
        m_link->open(commands::N7, pgtest::NonNumericBounds);
        FAIL() << "the server took abc for a number";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find(pgtest::NotANumberRefusal), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(listed(m_link->open(commands::N7, {{"A", "100"}, {"B", "200"}})).rows,
              listed(m_file->open(commands::N7, {{"A", "100"}, {"B", "200"}})).rows);
}

TEST_F(FileAndLink, ChangingCommandsLeaveTheSameTable)
{
    for (const pgtest::ChangeCase& change : pgtest::ChangeCases) {
        SCOPED_TRACE(change.name);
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
    // A refused price left nothing behind that stops the sorted listing.
    const auto sorted = listed(m_link->open(commands::N11, {})).rows;
    EXPECT_FALSE(sorted.empty());
    EXPECT_EQ(sorted, listed(m_file->open(commands::N11, {})).rows);
    // The hostile code is stored byte for byte on the server.
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE code::text = "
                               "'O''\"\\%_'"),
              "1\n");
}

} // namespace
