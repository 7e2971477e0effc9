// Cancel pressed while the server does not answer: the postmaster, which takes
// cancel requests, is stopped while a statement runs on its backend.  The wait
// goes on being asked, the call ends soon after, says no more than is known,
// and the desk connects again once the server is back.  On a cluster of the
// test's own, since a stopped postmaster lets no one else connect.

#include "DbError.h"
#include "PgConnection.h"
#include "PgSession.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "StatementWait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The postmaster stopped until the end of the scope, or until Limit has passed
// whatever happens, so that a wait that never ends fails instead of hanging.
class StoppedPostmaster {
public:
    static constexpr std::chrono::seconds Limit{20};

    explicit StoppedPostmaster(pid_t pid)
    {
        if (::kill(pid, SIGSTOP) != 0)
            throw std::runtime_error("cannot stop the postmaster " + std::to_string(pid));
        m_watchdog = std::jthread([pid](const std::stop_token& stop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, stop, Limit, [] { return false; });
            ::kill(pid, SIGCONT);
        });
    }

private:
    std::jthread m_watchdog; // resumes the postmaster as it ends
};

// Presses Cancel at its first call, after `onFirstCall`; afterwards it goes
// on waiting, or presses Cancel again at every call.
class CancellingWait : public db::StatementWait {
public:
    bool keepWaiting(db::WaitCause /*cause*/, const std::string& /*where*/,
                     std::chrono::milliseconds /*waited*/) override
    {
        ++calls;
        if (!cancelledAt) {
            onFirstCall();
            cancelledAt = Clock::now();
            return false;
        }
        return !cancelAgain;
    }

    std::function<void()> onFirstCall;
    bool cancelAgain = false;
    std::optional<Clock::time_point> cancelledAt;
    int calls = 0;
};

class CancelRequest : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_cluster = std::make_unique<pgtest::OwnCluster>();
        m_database = std::make_unique<pgtest::TestDatabase>(pgtest::TestDatabase::SampleRows,
                                                            m_cluster->server());
        const std::string data = m_database->rows("SELECT setting FROM pg_settings WHERE name = "
                                                  "'data_directory'");
        std::ifstream pidFile(data.substr(0, data.size() - 1) + "/postmaster.pid");
        pidFile >> m_postmaster;
        ASSERT_GT(m_postmaster, 0);
    }

    // The wait stops the postmaster as it is first asked, and then presses Cancel.
    void stopAtFirstCall(CancellingWait& wait, std::optional<StoppedPostmaster>& stopped) const
    {
        wait.onFirstCall = [&, pid = m_postmaster] { stopped.emplace(pid); };
    }

    std::unique_ptr<pgtest::OwnCluster> m_cluster;
    std::unique_ptr<pgtest::TestDatabase> m_database;
    pid_t m_postmaster = 0;
};

// Within this of Cancel, as against the server's time to come back.
constexpr auto Bound = db::pg::PgSession::CancelGrace + std::chrono::seconds(2);

db::Value firstCode(db::EngineConnection& desk)
{
    const auto s = desk.prepare("SELECT code FROM tblProducts WHERE code = 'CAB001'");
    db::RowStore store(1);
    s->fetchInto(store, 2);
    return store.rowCount() == 1 ? store.value(0, 0) : db::Value();
}

struct Case {
    const char* name;
    bool change;
    bool cancelAgain;
    db::ErrorKind kind;
    const char* says;
};

TEST_F(CancelRequest, SilentServerIsGivenUpSoonAfterCancelAndTheTruthIsSaid)
{
    const Case cases[] = {
        // Before its COMMIT: the server rolls the change back when it meets the end.
        {"a change on its own", true, false, db::ErrorKind::Other, "so nothing was saved"},
        {"a change, Cancel pressed again", true, true, db::ErrorKind::Other,
         "so nothing was saved"},
        {"a listing with rows shown", false, false, db::ErrorKind::Other, "was lost"},
    };
    const std::string stock = m_database->rows("SELECT sum(stock) FROM tblproducts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::pg::PgConnection desk(m_database->connection(), "tblproducts");
        CancellingWait wait;
        wait.cancelAgain = c.cancelAgain;
        desk.setWait(&wait);
        std::string said;
        std::optional<db::ErrorKind> kind;
        {
            std::optional<StoppedPostmaster> stopped;
            stopAtFirstCall(wait, stopped);
            try {
                if (c.change) {
                    desk.prepare("UPDATE tblProducts SET stock = stock + 1 WHERE pg_sleep(30) IS "
                                 "NOT NULL")
                        ->execute();
                } else {
                    // Two rows too long to stay in the server's send buffer, so
                    // that the first arrives before it sleeps.
                    const auto s = desk.prepare("SELECT repeat('x', 100000) FROM "
                                                "generate_series(1, 2) UNION ALL SELECT 'y' FROM "
                                                "pg_sleep(30)");
                    db::RowStore store(1);
                    ASSERT_EQ(s->fetchInto(store, 1), 1u);
                    ASSERT_EQ(wait.calls, 0) << "the first row came late";
                    s->fetchInto(store, 10);
                }
                ADD_FAILURE() << "the statement ended on a stopped server";
            } catch (const db::Error& e) {
                said = e.what();
                kind = e.kind();
            }
            ASSERT_TRUE(wait.cancelledAt) << said;
            EXPECT_LT(Clock::now() - *wait.cancelledAt, Bound) << said;
            if (!c.cancelAgain) {
                EXPECT_GT(wait.calls, 1) << "the wait was not asked after Cancel";
            }
        }
        EXPECT_EQ(kind, c.kind) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        if (!c.change) {
            EXPECT_EQ(said.find("nothing was saved"), std::string::npos) << said;
        }
        // The server is back: the next statement connects again.
        EXPECT_EQ(firstCode(desk), db::Value(std::string("CAB001")));
        EXPECT_EQ(m_database->rows("SELECT sum(stock) FROM tblproducts"), stock) << said;
    }
}

TEST_F(CancelRequest, DeskClosedWhileTheServerStaysSilentDoesNotWaitForIt)
{
    std::optional<StoppedPostmaster> stopped;
    auto desk = std::make_unique<db::pg::PgConnection>(m_database->connection(), "tblproducts");
    CancellingWait wait;
    wait.cancelAgain = true;
    desk->setWait(&wait);
    stopAtFirstCall(wait, stopped);
    EXPECT_THROW(desk->prepare("SELECT pg_sleep(30)")->execute(), db::Error);
    ASSERT_TRUE(stopped);
    // The cancel request still waits for the stopped postmaster.
    const auto closing = Clock::now();
    desk.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(1));
}

} // namespace
