/*
 * Tests how changes behave while another process holds a lock on the data file. LockContention
 * runs every changing command against a LockHolder holding a SHARED, RESERVED or EXCLUSIVE lock.
 * It expects an "in use" refusal after about the busy timeout, with nothing changed and no
 * transaction left open, and then success on a retry once the lock is let go. LockWait installs
 * ScriptedWait as the connection's wait handler. It checks when the wait is first shown, that the
 * connection refuses other use meanwhile, and that a cancel or a release ends the wait promptly.
 * Each trial starts from the baseline file bytes.
 */
#include "Commands.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "LockHolder.h"
#include "StatementWait.h"
#include "TestData.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <sqlite3.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The name becomes the test-name suffix and appears in the printout; the SQL is run in the holder
// process to take the lock.
struct Lock {
    const char* name;
    const char* sql;
};

class LockContention : public ::testing::TestWithParam<Lock> {
protected:
    testdata::TempDir dir{"computerdb-lock"};
    std::string path = dir.file("computerdb.accdb");
};

// The busy timeout of the connection, and how late a refusal may come.
constexpr double TimeoutSeconds = 5.0;
// A refusal must come after 0.9 × 5 = 4.5 s and before 5 + 2 = 7 s.
constexpr double MarginSeconds = 2.0;

TEST_P(LockContention, EachChangeWaitsThenSaysInUseChangesNothingAndSucceedsOnRetry)
{
    int refused = 0;
    int retried = 0;
    double slowest = 0;
    double quickest = 1e9;
    for (const faults::Command& command : faults::changingCommands()) {
        SCOPED_TRACE(command.name);
        // Rewritten for every command, so each starts from the same table whatever the previous
        // retry saved.
        faults::removeDataFile(path);
        faults::writeFile(path, faults::baselineBytes());
        const std::string before = faults::tableState(path);
        faults::Session session(path);
        // Prepared before the lock is taken, so only the command's own change meets the lock.
        if (command.prepare)
            command.prepare(session);
        // The listing read to its end, as the window's background fetch does
        // before anyone edits: its read lock is not the one under test.
        if (session.query.rowSet())
            session.query.rowSet()->fetchAll();
        std::string message;
        double seconds = 0;
        {
            // Scoped by the braces: the destructor releases the lock before the retry, and the
            // timing stops just before that.
            faults::LockHolder holder(path, GetParam().sql);
            const auto start = Clock::now();
            try {
                command.run(session);
            } catch (const db::Error& e) {
                message = e.what();
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        EXPECT_NE(message.find("is in use by another program"), std::string::npos) << message;
        // Not at once: the other program may be about to finish.
        EXPECT_GT(seconds, TimeoutSeconds * 0.9);
        EXPECT_LT(seconds, TimeoutSeconds + MarginSeconds);
        slowest = std::max(slowest, seconds);
        quickest = std::min(quickest, seconds);
        // Counts the commands whose first run threw.
        refused += !message.empty();
        EXPECT_EQ(faults::tableState(path), before);
        // Still connected, and no transaction left open by the refused change.
        EXPECT_TRUE(session.connection.Connected() &&
                    !session.connection.engine()->inTransaction());
        // Once the other program lets go, the same step goes through.
        try {
            // The prepared state is rebuilt with abandon and prepare before the command runs
            // again.
            if (command.prepare) {
                faults::abandon(session);
                command.prepare(session);
            }
            command.run(session);
            ++retried;
        } catch (const db::Error& e) {
            ADD_FAILURE() << "retry failed: " << e.what();
        }
        // After the retry the table must differ from the baseline, proving the change was saved.
        faults::abandon(session);
        EXPECT_NE(faults::tableState(path), before);
    }
    std::cout << std::fixed << std::setprecision(2) << "lock contention (" << GetParam().name
              << " held): " << refused << " of " << faults::changingCommands().size()
              << " changes refused with \"in use\" after " << quickest << "-" << slowest
              << " s (timeout " << TimeoutSeconds << " s), 0 changed, " << retried
              << " succeeded on retry" << std::endl;
}

// The name generator makes test names end in SHARED, RESERVED or EXCLUSIVE.
INSTANTIATE_TEST_SUITE_P(
    Locks, LockContention,
    ::testing::Values(Lock{"SHARED", "BEGIN; SELECT count(*) FROM tblProducts"},
                      Lock{"RESERVED", "BEGIN IMMEDIATE"}, Lock{"EXCLUSIVE", "BEGIN EXCLUSIVE"}),
    [](const ::testing::TestParamInfo<Lock>& lock) { return std::string(lock.param.name); });

// Stands in for the window's wait dialog: notes when the wait is first shown,
// tries to use the connection from inside it, and after `endAfter` either gives
// up (Cancel) or has the other program let go.
class ScriptedWait : public db::StatementWait {
public:
    ScriptedWait(faults::Session& session, faults::LockHolder& holder, bool cancel)
        : m_session(session)
        , m_holder(holder)
        , m_cancel(cancel)
    {
    }

    // Called repeatedly while the statement waits. It records the time of the first call, the file
    // waited on and each cause, and tries to use the connection, which must be refused. Up to
    // EndAfterSeconds it keeps waiting. After that it either returns false (cancel) or lets the
    // holder go and returns true, so the statement can finish.
    bool keepWaiting(db::WaitCause cause, const std::string& where,
                     std::chrono::milliseconds) override
    {
        const double now = seconds();
        // Post-increment: only the first call sees 0.
        if (calls++ == 0)
            firstShown = now;
        file = where;
        causes.push_back(cause);
        // usedInside is set only if Open returns; the expected path is the catch, with a "still
        // waiting" refusal.
        try {
            m_session.query.setSQL("SELECT count(*) FROM tblProducts");
            m_session.query.Open();
            usedInside = true;
        } catch (const db::Error& e) {
            refusal = e.what();
        }
        // Paces the calls 20 ms apart instead of busy-looping.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (now < EndAfterSeconds)
            return true;
        if (m_cancel)
            return false;
        // release() closes the pipe and waits for the holder process to exit, so the lock is gone
        // when this returns.
        m_holder.release();
        return true;
    }

    // Measured from construction, which comes right after the lock is taken, just before the
    // command runs.
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    static constexpr double EndAfterSeconds = 1.0;
    Clock::time_point start = Clock::now();
    int calls = 0;
    double firstShown = -1;
    std::string file;
    std::vector<db::WaitCause> causes;
    bool usedInside = false;
    std::string refusal;

private:
    faults::Session& m_session;
    faults::LockHolder& m_holder;
    bool m_cancel;
};

// A wait for a lock is shown after half a second, keeps nothing else off the
// connection, and ends at once when the user cancels it or the lock is let go.
TEST(LockWait, ShownAfterHalfASecondEndsOnCancelOrReleaseAndKeepsTheConnectionToItself)
{
    testdata::TempDir dir("computerdb-lockwait");
    const std::string path = dir.file("computerdb.accdb");
    for (const faults::Command& command : faults::changingCommands()) {
        for (const bool cancel : {true, false}) {
            SCOPED_TRACE(std::string(command.name) + (cancel ? ", cancelled" : ", let go"));
            faults::removeDataFile(path);
            faults::writeFile(path, faults::baselineBytes());
            const std::string before = faults::tableState(path);
            faults::Session session(path);
            if (command.prepare)
                command.prepare(session);
            std::string message;
            // BEGIN IMMEDIATE makes the holder take a RESERVED lock.
            faults::LockHolder holder(path, "BEGIN IMMEDIATE");
            ScriptedWait wait(session, holder, cancel);
            session.connection.setWait(&wait);
            try {
                command.run(session);
            } catch (const db::Error& e) {
                message = e.what();
            }
            const double took = wait.seconds();
            // In the let-go case keepWaiting has already released; release() then returns at once
            // because the pid was reset to 0.
            holder.release();
            session.connection.setWait(nullptr);
            // The first call must come between 0.5 and 0.9 s.
            EXPECT_GE(wait.firstShown, 0.5);
            EXPECT_LT(wait.firstShown, 0.9);
            EXPECT_GT(wait.calls, 1);
            EXPECT_EQ(wait.file, path);
            // Every recorded cause must be OtherProgram.
            EXPECT_EQ(
                std::count(wait.causes.begin(), wait.causes.end(), db::WaitCause::OtherProgram),
                static_cast<long>(wait.causes.size()));
            EXPECT_FALSE(wait.usedInside);
            EXPECT_NE(wait.refusal.find("still waiting for the data file"), std::string::npos)
                << wait.refusal;
            // Whether it was cancelled or let go, the wait must end within 2 s of the start.
            EXPECT_LT(took, ScriptedWait::EndAfterSeconds + 1.0);
            if (cancel) {
                // The user stopped it: not another program's doing, and nothing saved.
                EXPECT_NE(message.find("cancelled"), std::string::npos) << message;
                EXPECT_NE(message.find("as it was"), std::string::npos) << message;
                EXPECT_EQ(message.find("in use by another program"), std::string::npos) << message;
                EXPECT_EQ(faults::tableState(path), before);
            } else {
                EXPECT_EQ(message, "");
                EXPECT_NE(faults::tableState(path), before);
            }
            faults::abandon(session);
        }
    }
}

} // namespace
