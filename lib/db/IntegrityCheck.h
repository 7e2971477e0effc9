#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace db {

// Reads the whole data file for damage (PRAGMA quick_check) on a read-only
// connection of its own in a worker thread, so that opening a big file and
// showing its first rows never wait for a read of every page.  Starts when
// made; destroying it stops the check early.  `onDamage` runs once, on the
// worker thread, when the check finds the file damaged; from then on
// `failure()` says why no change may be made.  A statement that meets a
// damaged page itself still fails with the engine's error as before.
class IntegrityCheck {
public:
    using DamageHandler = std::function<void(const std::string& message)>;

    IntegrityCheck(const std::string& path, DamageHandler onDamage);
    ~IntegrityCheck();
    IntegrityCheck(const IntegrityCheck&) = delete;
    IntegrityCheck& operator=(const IntegrityCheck&) = delete;

    // Empty while the check runs and when the file passed it.
    std::string failure() const;
    bool failed() const;
    bool finished() const;
    // Blocks until the check has finished; for callers that must know the outcome.
    void wait() const;

private:
    void run(const std::string& path);
    void finish(std::string failure);

    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };

    std::unique_ptr<sqlite3, Closer> m_db;
    DamageHandler m_onDamage;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finishedChanged;
    bool m_finished = false;
    bool m_stopping = false;
    std::string m_failure;
    std::thread m_worker; // last: it starts once everything above exists
};

} // namespace db
