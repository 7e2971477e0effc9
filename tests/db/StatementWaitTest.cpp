#include "StatementWait.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "SqliteHandles.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Planted by another program: every price change runs a query that never ends.
constexpr const char* EndlessTrigger =
    "CREATE TRIGGER endless AFTER UPDATE ON tblProducts BEGIN SELECT (SELECT count(*) FROM "
    "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n)); END";

constexpr const char* PriceRise = "UPDATE tblProducts SET price = price*1.05 WHERE category = :CAT";

// Stands in for the window's dialog: notes every call and gives up at the `giveUpAt`th.
// Interrupts the engine from another thread while it lives, again and again:
// an interrupt that lands before the statement starts is lost.
class Interrupter {
public:
    explicit Interrupter(db::EngineConnection& engine)
        : m_thread([this, &engine] {
            while (!m_over) {
                engine.interrupt();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~Interrupter()
    {
        m_over = true;
        m_thread.join();
    }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

private:
    std::atomic<bool> m_over{false};
    std::thread m_thread; // last: it starts once the flag exists
};

class ScriptedWait : public db::StatementWait {
public:
    explicit ScriptedWait(db::TADOConnection& connection, int giveUpAt)
        : m_connection(connection)
        , m_giveUpAt(giveUpAt)
    {
    }

    bool keepWaiting(db::WaitCause cause, const std::string& what,
                     std::chrono::milliseconds waited) override
    {
        causes.push_back(cause);
        where = what;
        firstWaited = causes.size() == 1 ? waited : firstWaited;
        waitingInside = waitingInside && m_connection.waiting();
        return static_cast<int>(causes.size()) < m_giveUpAt;
    }

    std::vector<db::WaitCause> causes;
    std::string where;
    std::chrono::milliseconds firstWaited{0};
    bool waitingInside = true;

private:
    db::TADOConnection& m_connection;
    int m_giveUpAt;
};

class StatementWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdata::makeDataFile(path, testdata::SmallRows);
        testdata::runSql(path, EndlessTrigger);
        before = testdata::queryRows(path, "SELECT * FROM tblProducts");
        connection.setConnectionString(testdata::connectionStringFor(path));
    }

    // Runs the price rise; returns the error it failed with.
    db::Error priceRise()
    {
        query.setSQL(PriceRise);
        query.ParamByName("CAT").setValue("BAG");
        try {
            query.ExecSQL();
        } catch (const db::Error& e) {
            return e;
        }
        return db::Error("it finished");
    }

    testdata::TempDir dir;
    std::string path = dir.file("computerdb.accdb");
    std::string before;
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

// Past half a second the wait is asked, as a long statement, again and again
// while the statement runs; giving up stops it, rolled back, as a cancel.
TEST_F(StatementWaits, ALongStatementIsAskedAboutAndGivingUpCancelsItSavingNothing)
{
    ScriptedWait wait(connection, 3);
    connection.setWait(&wait);
    const db::Error error = priceRise();
    connection.setWait(nullptr);

    EXPECT_EQ(error.kind(), db::ErrorKind::Cancelled) << error.what();
    EXPECT_NE(std::string(error.what()).find("nothing was saved"), std::string::npos)
        << error.what();
    ASSERT_EQ(wait.causes.size(), 3u);
    for (const db::WaitCause cause : wait.causes)
        EXPECT_EQ(cause, db::WaitCause::LongStatement);
    EXPECT_GE(wait.firstWaited, db::StatementWait::ShowAfter);
    EXPECT_EQ(wait.where, path);
    EXPECT_TRUE(wait.waitingInside);
    EXPECT_FALSE(connection.waiting());
    EXPECT_FALSE(connection.engine()->inTransaction());
    EXPECT_EQ(testdata::queryRows(path, "SELECT * FROM tblProducts"), before);
    // The connection goes on: the next statement runs.
    query.setSQL("SELECT count(*) FROM tblProducts");
    EXPECT_NO_THROW(query.Open());
}

// interrupt() may come from any thread; it too fails the statement as
// cancelled, not as another program's doing.
TEST_F(StatementWaits, InterruptFromAnotherThreadCancelsTheRunningStatement)
{
    connection.Open();
    const db::Error error = [&] {
        const Interrupter interrupter(*connection.engine());
        return priceRise();
    }();

    EXPECT_EQ(error.kind(), db::ErrorKind::Cancelled) << error.what();
    EXPECT_EQ(std::string(error.what()).find("in use by another program"), std::string::npos);
    EXPECT_EQ(testdata::queryRows(path, "SELECT * FROM tblProducts"), before);
}

// The same while the statement waits for another program's lock: the wait
// ends there, as cancelled, not when the lock is given up as in use.
TEST_F(StatementWaits, InterruptFromAnotherThreadEndsAWaitForALock)
{
    const db::SqliteHandle other = db::openSqlite(path, SQLITE_OPEN_READWRITE, "other program");
    db::executeSql(other.get(), "BEGIN IMMEDIATE", "other program");
    connection.Open();
    const db::Error error = [&] {
        const Interrupter interrupter(*connection.engine());
        return priceRise();
    }();
    db::executeSql(other.get(), "ROLLBACK", "other program");

    EXPECT_EQ(error.kind(), db::ErrorKind::Cancelled) << error.what();
    EXPECT_EQ(std::string(error.what()).find("in use by another program"), std::string::npos)
        << error.what();
    EXPECT_EQ(testdata::queryRows(path, "SELECT * FROM tblProducts"), before);
}

} // namespace
