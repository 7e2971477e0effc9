#pragma once

#include "SqliteHandles.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace db {

// Reads the whole data file for damage on a read-only connection of its own
// in a worker thread at the lowest priority, so that opening a big file and
// showing its first rows never wait for a read of every page.  It gives way:
// a small file is read by one PRAGMA quick_check, a bigger one by a
// SlicedWalk whose slices each last about a millisecond, so no read of it keeps
// the file from a writer for longer than that; another program that wants to
// write holds new slices off by itself, and the program's own connection asks
// with stepAside().  Starts when made; destroying it stops the check early.
// `onDamage` runs once, on the worker thread, when the check finds the file
// damaged; from then on `failure()` says why no change may be made.  A
// statement that meets a damaged page itself still fails with the engine's
// error as before.
class IntegrityCheck {
public:
    using DamageHandler = std::function<void(const std::string& message)>;

    // Files up to this size are read by quick_check in one go: it finds more
    // than the walk does, and takes about as long there as a slice of the walk.
    static constexpr std::uintmax_t WholeCheckUpTo = std::uintmax_t{512} << 10;

    IntegrityCheck(const std::string& path, DamageHandler onDamage,
                   std::uintmax_t wholeCheckUpTo = WholeCheckUpTo);
    ~IntegrityCheck();
    IntegrityCheck(const IntegrityCheck&) = delete;
    IntegrityCheck& operator=(const IntegrityCheck&) = delete;

    // Empty while the check runs and when the file passed it.
    std::string failure() const;
    bool failed() const;
    // True once the check has failed and the file has been written since, in
    // place (a backup copied over it keeps the file and changes its contents):
    // what the check found may be gone, and only a fresh check can tell.
    bool rewrittenSinceFailure() const;
    bool finished() const;
    // True while the check holds a read of the file, between two of its turns not.
    bool reading() const;
    // Blocks until the check has finished; for callers that must know the outcome.
    void wait() const;

    // For the connection whose statement finds the file locked: ends the
    // check's read at once and keeps it off the file for a moment.  True when
    // the check was reading and has let go, so that the lock may have been its
    // own and the statement should try again at once rather than count it as
    // a wait.
    bool stepAside();

private:
    // The file's size and the time of its last write, as stat() gives them.
    struct Written {
        long long size = -1;
        long long nanoseconds = 0;
        bool operator==(const Written&) const = default;
    };
    static Written writtenOf(const std::string& path);

    void run(const std::string& path);
    std::string check(const std::string& path);
    // Waits for the check's next turn on the file; false when it is to stop.
    bool takeTurn();
    void endTurn();
    void pause(std::chrono::milliseconds length);
    void finish(std::string failure);

    std::string m_path;
    SqliteHandle m_db;
    DamageHandler m_onDamage;
    bool m_whole = true;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_finished = false;
    bool m_stopping = false;
    bool m_reading = false;
    std::chrono::steady_clock::time_point m_heldOffUntil;
    std::string m_failure;
    std::optional<Written> m_writtenAtFailure;
    std::thread m_worker; // last: it starts once everything above exists
};

} // namespace db
