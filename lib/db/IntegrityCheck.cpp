#include "IntegrityCheck.h"

#include "DbError.h"
#include "Statement.h"
#include "Text.h"

#include <chrono>
#include <sqlite3.h>

namespace db {

namespace {

// A writer's commit holds the file only briefly; the check waits for it.
constexpr int BusyTimeoutMs = 5000;

} // namespace

void IntegrityCheck::Closer::operator()(sqlite3* db) const noexcept
{
    sqlite3_close_v2(db);
}

IntegrityCheck::IntegrityCheck(const std::string& path, DamageHandler onDamage)
    : m_onDamage(std::move(onDamage))
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX,
        nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        // The main connection opened the same file a moment ago; a check that
        // cannot even start says nothing about damage.
        m_db.reset();
        m_finished = true;
        return;
    }
    sqlite3_busy_timeout(raw, BusyTimeoutMs);
    m_worker = std::thread([this, path] { run(path); });
}

IntegrityCheck::~IntegrityCheck()
{
    if (m_worker.joinable()) {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        // An interrupt that lands before the check's statement starts is lost,
        // so it is repeated until the worker is done.
        while (!m_finished) {
            sqlite3_interrupt(m_db.get());
            m_finishedChanged.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        m_worker.join();
    }
}

void IntegrityCheck::run(const std::string& path)
{
    std::string failure;
    try {
        Statement check(m_db.get(), "PRAGMA quick_check");
        if (!check.step() || check.columnValue(0) != Value(std::string("ok")))
            failure = "The data file " + quoted(path) +
                      " is damaged (quick_check failed), so no change to it is saved. Restore "
                      "it from a backup";
    } catch (const Error& error) {
        const int primary = error.code() & 0xff;
        // Stopped, or kept from the file by another program: nothing was learnt.
        if (primary != SQLITE_INTERRUPT && primary != SQLITE_BUSY && primary != SQLITE_LOCKED &&
            primary != SQLITE_NOMEM)
            failure = std::string(error.what()) + "; no change to it is saved";
    }
    finish(std::move(failure));
}

void IntegrityCheck::finish(std::string failure)
{
    bool report = false;
    {
        std::lock_guard lock(m_mutex);
        report = !failure.empty() && !m_stopping;
        m_failure = std::move(failure);
    }
    if (report && m_onDamage)
        m_onDamage(m_failure);
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_finishedChanged.notify_all();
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

bool IntegrityCheck::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void IntegrityCheck::wait() const
{
    std::unique_lock lock(m_mutex);
    m_finishedChanged.wait(lock, [this] { return m_finished; });
}

} // namespace db
