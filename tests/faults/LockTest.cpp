#include "Commands.h"
#include "DbError.h"
#include "TestData.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Another process holding a lock on the data file until it is released.
class LockHolder {
public:
    LockHolder(const std::string& path, const char* sql)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("no pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            char answer = 'R';
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
                answer = 'F';
            (void)!::write(ready[1], &answer, 1);
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 0;
        if (::read(ready[0], &answer, 1) != 1 || answer != 'R')
            throw std::runtime_error(std::string("the lock was not taken: ") + sql);
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release()
    {
        if (m_pid <= 0)
            return;
        ::close(m_release);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    int m_release = -1;
};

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
constexpr double MarginSeconds = 2.0;

TEST_P(LockContention, EachChangeWaitsThenSaysInUseChangesNothingAndSucceedsOnRetry)
{
    int refused = 0;
    int retried = 0;
    double slowest = 0;
    double quickest = 1e9;
    for (const faults::Command& command : faults::changingCommands()) {
        SCOPED_TRACE(command.name);
        faults::removeDataFile(path);
        faults::writeFile(path, faults::baselineBytes());
        const std::string before = faults::tableState(path);
        faults::Session session(path);
        if (command.prepare)
            command.prepare(session);
        std::string message;
        double seconds = 0;
        {
            LockHolder holder(path, GetParam().sql);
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
        refused += !message.empty();
        EXPECT_EQ(faults::tableState(path), before);
        EXPECT_TRUE(session.connection.Connected() &&
                    sqlite3_get_autocommit(session.connection.handle()));
        // Once the other program lets go, the same step goes through.
        try {
            if (command.prepare) {
                faults::abandon(session);
                command.prepare(session);
            }
            command.run(session);
            ++retried;
        } catch (const db::Error& e) {
            ADD_FAILURE() << "retry failed: " << e.what();
        }
        faults::abandon(session);
        EXPECT_NE(faults::tableState(path), before);
    }
    std::cout << std::fixed << std::setprecision(2) << "lock contention (" << GetParam().name
              << " held): " << refused << " of " << faults::changingCommands().size()
              << " changes refused with \"in use\" after " << quickest << "-" << slowest
              << " s (timeout " << TimeoutSeconds << " s), 0 changed, " << retried
              << " succeeded on retry" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockContention,
    ::testing::Values(Lock{"SHARED", "BEGIN; SELECT count(*) FROM tblProducts"},
                      Lock{"RESERVED", "BEGIN IMMEDIATE"}, Lock{"EXCLUSIVE", "BEGIN EXCLUSIVE"}),
    [](const ::testing::TestParamInfo<Lock>& lock) { return std::string(lock.param.name); });

} // namespace
