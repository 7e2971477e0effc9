#include "DbError.h"
#include "RowSet.h"
#include "SqliteConnection.h"
#include "SqliteHandles.h"
#include "SqliteOf.h"
#include "StatementWait.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"
#include "Transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

// SQLite calls the progress handler once more as a step returns, after a
// statement that commits by itself has committed.  A Cancel that lands there
// must not be reported as "nothing was saved".

namespace {

constexpr auto PastShowAfter = db::StatementWait::ShowAfter + std::chrono::milliseconds(100);

// Stands in for the window's dialog: waits for another program, but gives up
// the first time a long statement is shown.
class GiveUp : public db::StatementWait {
public:
    bool keepWaiting(db::WaitCause cause, const std::string&, std::chrono::milliseconds) override
    {
        if (cause == db::WaitCause::OtherProgram) {
            ++askedAboutOthers;
            return true;
        }
        ++asked;
        return false;
    }
    int asked = 0;
    int askedAboutOthers = 0;
};

void passOn(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_result_value(context, values[0]);
}

void pauseThenPassOn(sqlite3_context* context, int count, sqlite3_value** values)
{
    std::this_thread::sleep_for(PastShowAfter);
    passOn(context, count, values);
}

void definePause(sqlite3* db, void (*function)(sqlite3_context*, int, sqlite3_value**))
{
    ASSERT_EQ(
        sqlite3_create_function(db, "pause", 1, SQLITE_UTF8, nullptr, function, nullptr, nullptr),
        SQLITE_OK);
}

// Inserts one row, after `rows` steps of counting and a pause at the very end.
std::string countedInsert(int rows)
{
    return "INSERT INTO t WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE "
           "i < " +
           std::to_string(rows) + ") SELECT pause(count(*)) FROM s";
}

int vmSteps(sqlite3_stmt* statement)
{
    return sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
}

// The count for countedInsert whose last step is a whole number of progress
// periods, found on a connection of its own in a transaction rolled back: the
// progress handler is then called once in its last period, only as the step
// returns, after the commit.  The periods before start the call's clock.
int insertEndingOnTheLastCallback(const std::string& path)
{
    const db::SqliteHandle probe = db::openSqlite(path, SQLITE_OPEN_READWRITE, "probe");
    definePause(probe.get(), passOn);
    db::executeSql(probe.get(), "BEGIN", "probe");
    int found = 0;
    for (int rows = 100; rows < 5000 && !found; ++rows) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = countedInsert(rows);
        sqlite3_prepare_v2(probe.get(), sql.c_str(), -1, &statement, nullptr);
        sqlite3_step(statement);
        const int steps = vmSteps(statement);
        sqlite3_finalize(statement);
        if (steps >= 2 * db::SqliteConnection::ProgressSteps &&
            steps % db::SqliteConnection::ProgressSteps == 0)
            found = rows;
    }
    db::executeSql(probe.get(), "ROLLBACK", "probe");
    return found;
}

sqlite3_stmt* cachedStatement(sqlite3* db, const std::string& sql)
{
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sql == sqlite3_sql(s))
            return s;
    return nullptr;
}

class StatementWaitAtTheEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, testdata::ManyRows);
        testdata::runSql(path, "CREATE TABLE t(x)");
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    std::string rows() const { return testdata::queryRows(path, "SELECT count(*) FROM t"); }

    testdata::TempDir dir;
    std::string path = dir.file("computerdb.accdb");
    GiveUp wait;
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

TEST_F(StatementWaitAtTheEnd, ACommandCancelledAsItsLastStepReturnsSavedNothing)
{
    const int count = insertEndingOnTheLastCallback(path);
    ASSERT_NE(count, 0) << "no statement found whose last step ends a progress period";
    connection.setWait(&wait);
    connection.Open();
    definePause(testdata::sqliteHandle(connection), pauseThenPassOn);
    const std::string before = rows();

    query.setSQL(countedInsert(count));
    bool cancelled = false;
    try {
        query.ExecSQL();
    } catch (const db::Error& e) {
        cancelled = e.kind() == db::ErrorKind::Cancelled;
        EXPECT_TRUE(cancelled) << e.what();
    }
    connection.setWait(nullptr);

    EXPECT_EQ(wait.asked, 1); // at the last callback, after the pause
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(cancelled, rows() == before) << rows();
    EXPECT_FALSE(connection.engine()->inTransaction());
}

// The grid's post: its UPDATE starts the call's clock, its COMMIT waits for
// another program's reader past ShowAfter, and then commits.
TEST_F(StatementWaitAtTheEnd, APostIsNotCancelledAfterItsCommit)
{
    testdata::runSql(path, "INSERT INTO t VALUES (1); CREATE TRIGGER counting AFTER UPDATE ON t "
                           "BEGIN SELECT count(*) FROM (WITH RECURSIVE s(i) AS (SELECT 1 UNION "
                           "ALL SELECT i + 1 FROM s WHERE i < 300) SELECT i FROM s); END");
    connection.setWait(&wait);
    query.setSQL("SELECT x FROM t");
    query.Open();
    db::EngineConnection& engine = *connection.engine();
    sqlite3* handle = testdata::sqliteHandle(connection);
    const auto emptyTransaction = [&] {
        db::Transaction transaction(engine);
        transaction.commit();
    };
    emptyTransaction();
    sqlite3_stmt* commit = cachedStatement(handle, "COMMIT");
    ASSERT_NE(commit, nullptr);
    int steps = vmSteps(commit);
    emptyTransaction();
    const int perCommit = vmSteps(commit) - steps;
    ASSERT_GT(perCommit, 0);
    // Until the next COMMIT ends a progress period, so that the handler is
    // called in it only as its step returns.
    for (int i = 0; i < db::SqliteConnection::ProgressSteps; ++i) {
        steps = vmSteps(commit);
        if ((steps + perCommit) % db::SqliteConnection::ProgressSteps == 0)
            break;
        emptyTransaction();
    }
    ASSERT_EQ((steps + perCommit) % db::SqliteConnection::ProgressSteps, 0);

    const db::SqliteHandle reader = db::openSqlite(path, SQLITE_OPEN_READONLY, "reader");
    db::executeSql(reader.get(), "BEGIN; SELECT count(*) FROM t", "reader");
    std::thread letGo([&] {
        std::this_thread::sleep_for(PastShowAfter);
        db::executeSql(reader.get(), "ROLLBACK", "reader");
    });
    db::RowSet& rows = *query.rowSet();
    bool cancelled = false;
    try {
        rows.Edit(0);
        rows.setField(0, db::Value(std::int64_t{2}));
        rows.Post();
    } catch (const db::Error& e) {
        cancelled = e.kind() == db::ErrorKind::Cancelled;
        EXPECT_TRUE(cancelled) << e.what();
    }
    letGo.join();
    connection.setWait(nullptr);

    EXPECT_GE(wait.askedAboutOthers, 1); // the COMMIT did wait past ShowAfter
    EXPECT_EQ(vmSteps(commit), steps + perCommit);
    const bool unchanged = testdata::queryRows(path, "SELECT x FROM t") == "1\n";
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(cancelled, unchanged);
    EXPECT_EQ(rows.pending(), unchanged);
    EXPECT_FALSE(engine.inTransaction());
}

// An interrupt while no statement of the connection runs is no cancel of the
// next one, even while a listing is half-read.
TEST_F(StatementWaitAtTheEnd, AnInterruptWhileNothingRunsStopsNothingLater)
{
    query.setSQL("SELECT * FROM tblProducts");
    query.Open();
    db::RowSet& listing = *query.rowSet();
    ASSERT_FALSE(listing.fetchedAll());
    const size_t shown = listing.rowCount();

    connection.engine()->interrupt();
    db::TADOQuery write(connection);
    write.setSQL("INSERT INTO t VALUES (1)");
    EXPECT_EQ(write.ExecSQL(), 1);
    connection.engine()->interrupt();
    listing.fetchAll();

    EXPECT_GT(listing.rowCount(), shown);
    EXPECT_FALSE(listing.cutShort());
    EXPECT_EQ(listing.rowCount(), static_cast<size_t>(testdata::ManyRowsCount));
    EXPECT_EQ(rows(), "1\n");
}

} // namespace

namespace {

// Stands in for the window's dialog when Cancel is clicked as the change
// finishes: the engine never hears of it, and the dialog reports it at the end.
class CancelClickedAtTheEnd : public db::StatementWait {
public:
    bool keepWaiting(db::WaitCause, const std::string&, std::chrono::milliseconds) override
    {
        ++asked;
        return true;
    }
    bool changeEnded() override
    {
        ++ended;
        return true;
    }
    void cancelCameTooLate(const std::string& sentence) override { told.push_back(sentence); }
    int asked = 0;
    int ended = 0;
    std::vector<std::string> told;
};

// Holds the statement past ShowAfter at its 2000th row, with work after it.
void pauseAtRow2000(sqlite3_context* context, int count, sqlite3_value** values)
{
    if (sqlite3_value_int(values[0]) == 2000)
        std::this_thread::sleep_for(PastShowAfter);
    passOn(context, count, values);
}

struct LateCase {
    const char* name;
    const char* table; // u refuses the 3000th row, after the pause
    int rows;          // rows counted, 0 for a statement without the pause
    bool saved;
};

class LateCancelOfACommand : public StatementWaitAtTheEnd,
                             public ::testing::WithParamInterface<LateCase> {};

// Only a change that was saved is said to be saved after a late Cancel; one
// that failed keeps its own error, and one whose wait was never shown says nothing.
TEST_P(LateCancelOfACommand, SaysSavedOnlyOfAChangeThatWasSaved)
{
    const LateCase& c = GetParam();
    testdata::runSql(path, "CREATE TABLE u(x CHECK (x < 3000))");
    CancelClickedAtTheEnd late;
    connection.setWait(&late);
    connection.Open();
    definePause(testdata::sqliteHandle(connection), pauseAtRow2000);
    const std::string count = std::string("SELECT count(*) FROM ") + c.table;
    const std::string before = testdata::queryRows(path, count);
    query.setSQL(std::string("INSERT INTO ") + c.table +
                 " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                 std::to_string(c.rows ? c.rows : 1) + ") SELECT pause(i) FROM s");
    bool failed = false;
    try {
        query.ExecSQL();
    } catch (const db::Error&) {
        failed = true;
    }
    connection.setWait(nullptr);

    const bool changed = testdata::queryRows(path, count) != before;
    EXPECT_EQ(changed, c.saved);
    EXPECT_EQ(failed, !c.saved);
    EXPECT_EQ(late.asked > 0, c.rows > 0); // the wait was shown where it should be
    EXPECT_EQ(late.ended, late.asked > 0 ? 1 : 0);
    ASSERT_EQ(late.told.size(), c.saved && c.rows ? 1u : 0u);
    if (!late.told.empty()) {
        EXPECT_NE(late.told.front().find("Cancel came too late"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LateCancelOfACommand,
                         ::testing::Values(LateCase{"Saved", "t", 4000, true},
                                           LateCase{"Refused", "u", 4000, false},
                                           LateCase{"NeverShown", "t", 0, true}),
                         [](const ::testing::TestParamInfo<LateCase>& c) {
                             return std::string(c.param.name);
                         });

} // namespace
