/*
 * Tests that a read failing while a listing is fetched ends that listing cleanly. A fault-free
 * first pass records every row of a many-row listing and counts the reads it costs. About forty
 * read positions spread over that count are then each failed once and for good. For each, a fresh
 * session opens the listing with the fault armed and fetches twice more. It checks the rows kept,
 * that at most one message comes, and that a post afterwards neither fetches again nor fails. The
 * data file is made once per suite, and each test gets its own FaultVfsScope.
 */
#include "Commands.h"
#include "DbError.h"
#include "FaultVfs.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>

namespace {

using faults::FaultVfs;
using faults::IoCall;

// Its three columns are indexes 0 to 2, so setField(2, ...) below edits the price.
constexpr const char* Listing = "SELECT code, item, price FROM tblProducts";

// Each cell becomes its text, a bar, its type as a number and a semicolon. Two rows therefore
// match only when both value and type agree in every column.
std::string shownRow(const db::RowSet& rows, size_t row)
{
    std::string text;
    for (int c = 0; c < rows.columnCount(); ++c)
        text += std::string(rows.cell(row, c).text) + "|" +
                std::to_string(static_cast<int>(rows.cell(row, c).type)) + ";";
    return text;
}

// Ends at the first row that is not the listing's own row at that place.
size_t matchingPrefix(const db::RowSet& rows, const std::vector<std::string>& expected)
{
    // Stops at the shorter of the two lists or at the first mismatch. For rows A,B,X against A,B,C
    // it returns 2, so equality with rowCount proves that every shown row sits in its own place.
    size_t row = 0;
    while (row < rows.rowCount() && row < expected.size() && shownRow(rows, row) == expected[row])
        ++row;
    return row;
}

class FetchFault : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Built once for the whole suite and shared by every test; TearDownTestSuite deletes it.
        s_dir = new testdata::TempDir("computerdb-fetchfault");
        testdata::makeDataFile(s_dir->file("computerdb.accdb"), testdata::ManyRows);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Declared before path, so the shim is set up and every fault cleared before the test body
    // runs.
    faults::FaultVfsScope vfs;
    // Relies on s_dir, which SetUpTestSuite sets before any fixture is constructed.
    std::string path = s_dir->file("computerdb.accdb");
    static testdata::TempDir* s_dir;
};

testdata::TempDir* FetchFault::s_dir = nullptr;

// A read failed anywhere in a listing larger than the first fetch, once or for
// good, with the fault armed before Open: the rows read stay, each once and in
// order; the failure is reported once, saying the listing is incomplete; and
// nothing fetches again, neither a later fetch nor a post.
TEST_F(FetchFault, AReadErrorEndsTheListingOnceAndKeepsTheRowsRead)
{
    std::vector<std::string> expected;
    int reads = 0;
    {
        faults::Session session(path);
        // Reset after the session is made, so that `reads` counts only the Open and fetchAll of
        // the listing.
        FaultVfs::resetCounts();
        session.query.setSQL(Listing);
        session.query.Open();
        session.query.rowSet()->fetchAll();
        reads = FaultVfs::calls(IoCall::Read);
        for (size_t r = 0; r < session.query.rowSet()->rowCount(); ++r)
            expected.push_back(shownRow(*session.query.rowSet(), r));
    }
    ASSERT_EQ(expected.size(), size_t{testdata::ManyRowsCount});
    ASSERT_GT(reads, 100) << "the listing must read the file while it fetches";

    int trials = 0;
    int midListing = 0;
    // The assertion above guarantees at least 101 reads, so the stride is at least 2. For 400
    // reads the stride is 10, giving n = 1, 11, ... 391: 40 trials per mode.
    const int stride = reads / 40;
    for (const bool persistent : {false, true}) {
        for (int n = 1; n <= reads; n += stride) {
            SCOPED_TRACE("read #" + std::to_string(n) + (persistent ? " persistent" : ""));
            faults::Session session(path);
            session.query.setSQL(Listing);
            std::vector<std::string> messages;
            // Armed before Open, so the failure can land in Open itself as well as in any later
            // fetch.
            FaultVfs::arm({IoCall::Read, n, persistent, 0});
            try {
                session.query.Open();
            } catch (const db::Error& e) {
                messages.emplace_back(e.what());
            }
            // A second fetchAll shows that nothing fetches or reports again. The loop is skipped
            // if Open failed before a row set existed.
            for (int again = 0; again < 2 && session.query.rowSet(); ++again) {
                try {
                    session.query.rowSet()->fetchAll();
                } catch (const db::Error& e) {
                    messages.emplace_back(e.what());
                }
            }
            FaultVfs::disarm();
            // Each n lies within the reads of the first pass, so the fault must have fired.
            ASSERT_TRUE(FaultVfs::hit());
            ++trials;
            db::RowSet* rows = session.query.rowSet();
            const size_t shown = rows ? rows->rowCount() : 0;
            EXPECT_LE(messages.size(), 1u);
            // Open failed with no row set: only the message count applies.
            if (!rows)
                continue;
            EXPECT_TRUE(rows->fetchedAll());
            EXPECT_EQ(matchingPrefix(*rows, expected), shown)
                << "a row shown twice or out of place";
            // With no message the listing must be whole.
            if (messages.empty()) {
                EXPECT_EQ(shown, expected.size());
                continue;
            }
            EXPECT_LT(shown, expected.size());
            // The message must state the exact number of rows left in the grid.
            EXPECT_NE(messages.front().find("The listing is incomplete: only its first " +
                                            std::to_string(shown) + " rows could be read"),
                      std::string::npos)
                << messages.front();
            EXPECT_NE(messages.front().find("input/output error"), std::string::npos);
            // Counts failures that came after the first fetch; the comparison adds 1 or 0.
            midListing += shown > db::TADOQuery::FirstFetch;
            // A post after the failure neither fetches again nor fails for it.
            rows->Edit(0);
            rows->setField(2, std::string("1.25"));
            EXPECT_NO_THROW(rows->Post());
            EXPECT_EQ(rows->rowCount(), shown);
        }
    }
    std::cout << "fetch faults: " << trials << " read failures injected over " << reads
              << " reads of a " << expected.size() << "-row listing, " << midListing
              << " after the first fetch" << std::endl;
    // Requires more than 10 such trials, so that failures in later fetches are really exercised,
    // not only those in Open.
    EXPECT_GT(midListing, 10);
}

} // namespace
