#include "IntegrityCheck.h"

#include "DbError.h"
#include "SlicedWalk.h"
#include "Statement.h"
#include "Text.h"

#include <filesystem>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace db {

namespace {

using namespace std::chrono_literals;

// A slice of the walk, and the pause after it.  A writer waits at most a
// slice for the file; the pause leaves it room to take it.  Short, because a
// thread at nice 19 that loses its processor inside a slice keeps the file
// until it gets one again, which on a busy machine takes a while: a slice of a
// millisecond mostly ends within the run it began in.  (With 4 ms, another
// program's write with a 200 ms timeout was refused about every other time
// while every processor was busy.)
constexpr auto SliceBudget = 1ms;
constexpr auto SlicePause = 2ms;
// Another program is writing (it holds the lock that keeps new readers off).
constexpr auto BusyPause = 50ms;
// After stepping aside for a change of ours: the rest of that change, such as
// its commit, finds the file free too.
constexpr auto HoldOff = 200ms;
// The longest a statement of ours waits for the check to end its read; a
// worker at the lowest priority may need a moment to be scheduled on a busy
// machine.  The same as the connection's own pause between two tries.
constexpr auto StepAsideWait = 20ms;
// Each time the file's structure changed under the walk it starts afresh.
constexpr int Restarts = 3;
// How often the check tries again, BusyPause apart, to read a file that holds
// another program's unfinished change, before it ends without a verdict.
constexpr int ReadOnlyTries = 40;

// Nice 19 rather than SCHED_IDLE: an idle thread may wait long for a
// processor on a busy machine, and a statement of ours that needs the check
// to step aside would wait with it.  The same goes for the lowest
// best-effort disk priority rather than the idle class.
void lowerPriority()
{
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, thread, 19);
    constexpr int WhoThread = 1;  // IOPRIO_WHO_PROCESS: a thread id is taken too
    constexpr int BestEffort = 2; // IOPRIO_CLASS_BE
    constexpr int Lowest = 7;
    ::syscall(SYS_ioprio_set, WhoThread, thread, (BestEffort << 13) | Lowest);
}

} // namespace

IntegrityCheck::IntegrityCheck(const std::string& path, DamageHandler onDamage,
                               std::uintmax_t wholeCheckUpTo)
    : m_path(path)
    , m_onDamage(std::move(onDamage))
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    m_whole = error || size <= wholeCheckUpTo;
    try {
        m_db = openSqlite(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, "");
    } catch (const Error&) {
        // The main connection opened the same file a moment ago; a check that
        // cannot even start says nothing about damage.
        m_finished = true;
        return;
    }
    // No busy timeout: a lock in the way means someone is writing, and the
    // check waits its turn between slices instead of keeping a reader's place.
    // Cells are checked for size as pages are read, which finds more damage.
    sqlite3_exec(m_db.get(), "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
    m_worker = std::thread([this, path] { run(path); });
}

IntegrityCheck::~IntegrityCheck()
{
    if (m_worker.joinable()) {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        // An interrupt that lands before the check's statement starts is lost,
        // so it is repeated until the worker is done.
        while (!m_finished) {
            sqlite3_interrupt(m_db.get());
            m_changed.wait_for(lock, 5ms);
        }
        lock.unlock();
        m_worker.join();
    }
}

void IntegrityCheck::run(const std::string& path)
{
    lowerPriority();
    // Nothing may leave the worker: a check that failed in itself (out of
    // memory, say) has learnt nothing about the file, and the destructor
    // waits for it to be finished.
    std::string failure;
    try {
        failure = check(path);
    } catch (...) {
        failure.clear();
    }
    finish(std::move(failure));
}

std::string IntegrityCheck::check(const std::string& path)
{
    std::unique_ptr<SlicedWalk> walk;
    int restarts = 0;
    int readOnlyTries = 0;
    for (;;) {
        if (!takeTurn())
            return {};
        bool done = false;
        std::string damage;
        try {
            if (m_whole) {
                Statement check(m_db.get(), "PRAGMA quick_check");
                done = true;
                if (!check.step() || check.columnValue(0) != Value(std::string("ok")))
                    damage = "quick_check failed";
            } else {
                if (!walk)
                    walk = std::make_unique<SlicedWalk>(m_db.get());
                done = walk->slice(SliceBudget, damage);
            }
        } catch (const Error& error) {
            endTurn();
            const int primary = error.code() & 0xff;
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
                pause(BusyPause);
                continue;
            }
            // Stepped aside, or stopping: the slice is read again at the next turn.
            if (primary == SQLITE_INTERRUPT)
                continue;
            // A table or index gone, or changed, under the walk: nothing was learnt.
            if (primary == SQLITE_ERROR || primary == SQLITE_SCHEMA) {
                if (++restarts > Restarts)
                    return {};
                walk.reset();
                continue;
            }
            // The check's own connection may not write, so it cannot undo the
            // unfinished change of a program that died mid-write (its journal
            // lies beside the file); a writer can, ours at its next statement.
            // That is no finding about the file: the check waits for it, and
            // ends without a verdict if it does not come.
            if (primary == SQLITE_READONLY) {
                if (++readOnlyTries > ReadOnlyTries)
                    return {};
                pause(BusyPause);
                continue;
            }
            if (primary == SQLITE_CORRUPT && walk && !walk->reading().empty())
                damage = "its " + walk->reading() + " cannot be read";
            else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
                return "No change to the data file " + quoted(path) +
                       " is saved: checking it failed. " + error.what();
            else // memory, the disk or the system failed the check, which learnt nothing
                return {};
        }
        endTurn();
        if (!damage.empty())
            return "The data file " + quoted(path) + " is damaged (" + damage +
                   "), so no change to it is saved. Restore it from a backup";
        if (done)
            return {};
        pause(SlicePause);
    }
}

bool IntegrityCheck::takeTurn()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping && std::chrono::steady_clock::now() < m_heldOffUntil)
        m_changed.wait_until(lock, m_heldOffUntil);
    if (m_stopping)
        return false;
    m_reading = true;
    return true;
}

void IntegrityCheck::endTurn()
{
    {
        std::lock_guard lock(m_mutex);
        m_reading = false;
    }
    m_changed.notify_all();
}

void IntegrityCheck::pause(std::chrono::milliseconds length)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, length, [this] { return m_stopping; });
}

bool IntegrityCheck::stepAside()
{
    std::unique_lock lock(m_mutex);
    if (m_finished)
        return false;
    m_heldOffUntil = std::chrono::steady_clock::now() + HoldOff;
    if (!m_reading)
        return false;
    const auto giveUp = std::chrono::steady_clock::now() + StepAsideWait;
    // Repeated for the same reason as in the destructor.
    while (m_reading && std::chrono::steady_clock::now() < giveUp) {
        sqlite3_interrupt(m_db.get());
        m_changed.wait_for(lock, 1ms);
    }
    // Still reading: the lock is waited for as another program's, with the
    // wait shown and its Cancel, rather than tried again at once for ever.
    return !m_reading;
}

IntegrityCheck::Written IntegrityCheck::writtenOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void IntegrityCheck::finish(std::string failure)
{
    bool report = false;
    {
        std::lock_guard lock(m_mutex);
        report = !failure.empty() && !m_stopping;
        m_failure = std::move(failure);
    }
    // The file as the verdict leaves it, looked at once commits are refused:
    // a later write is another program's, such as a backup copied over it.
    if (report) {
        const Written written = writtenOf(m_path);
        std::lock_guard lock(m_mutex);
        m_writtenAtFailure = written;
    }
    if (report && m_onDamage) {
        try {
            m_onDamage(m_failure);
        } catch (...) {
            // The verdict stands; only its news is lost.
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

std::string IntegrityCheck::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

bool IntegrityCheck::failed() const
{
    std::lock_guard lock(m_mutex);
    return !m_failure.empty();
}

bool IntegrityCheck::rewrittenSinceFailure() const
{
    std::optional<Written> atFailure;
    {
        std::lock_guard lock(m_mutex);
        atFailure = m_writtenAtFailure;
    }
    return atFailure && writtenOf(m_path) != *atFailure;
}

bool IntegrityCheck::reading() const
{
    std::lock_guard lock(m_mutex);
    return m_reading;
}

bool IntegrityCheck::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void IntegrityCheck::wait() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finished; });
}

} // namespace db
