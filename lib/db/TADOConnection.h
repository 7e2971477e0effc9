#pragma once

#include "FileIdentity.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace db {

class IntegrityCheck;
class LockWait;
class TADOQuery;

// The program's one connection to its data file.  The connection string names
// the provider and the data file; the provider of the Access engine maps to our
// SQLite engine.  Open never creates a file: the file must exist and be a
// database.  While open, `handle()` is a live SQLite connection.
class TADOConnection {
public:
    static constexpr const char* Provider = "Microsoft.ACE.OLEDB.12.0";

    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    const std::string& ConnectionString() const { return m_connectionString; }
    // A value equal to the one held is ignored; a different one closes the connection first.
    void setConnectionString(const std::string& connectionString);

    // Does nothing when already open on the file now at the path; when that
    // file was replaced, moved or deleted, closes and opens whatever is there
    // now.  Throws db::Error naming the file on failure.
    void Open();
    void Close() noexcept;
    bool Connected() const { return m_db != nullptr; }

    // True when the data file could only be opened for reading.
    bool ReadOnly() const { return m_readOnly; }
    const std::string& dataFile() const { return m_dataFile; }
    // Why no change can be made at all (an Access file is shown from a
    // read-only copy, or the file was found damaged); empty when the engine decides.
    std::string WriteRefusal() const;
    // Why no shown row can be changed: the write refusal, or why the file
    // cannot be written.  Statements run without rows keep the engine's words.
    std::string EditRefusal() const;
    // Called once, from a worker thread, when the check of the whole file that
    // runs after Open finds it damaged; the handler must hand the message to
    // its own thread.  Takes effect at the next Open.
    void setDamageHandler(std::function<void(const std::string& message)> handler);
    // Blocks until the check of the whole file has finished (at once when closed).
    void waitForIntegrityCheck() const;
    bool integrityCheckFinished() const;
    sqlite3* handle() const { return m_db.get(); }

    // True while open on a file that is no longer the one at the path.
    bool FileReplaced() const;
    // Throws, saying the change was not saved, when FileReplaced().
    void requireSameFile() const;

    // Rolls back a transaction that a failure left open, so that the next change
    // cannot be reported saved and then lost.
    void endOpenTransaction();

    // How long a statement waits for another program's lock before it fails
    // with the "in use" message, and when that wait is worth showing.
    static constexpr std::chrono::milliseconds BusyTimeout{5000};
    static constexpr std::chrono::milliseconds ShowWaitAfter{500};
    // Told while a statement waits for a lock; none means the wait is silent.
    void setLockWait(LockWait* lockWait) { m_lockWait = lockWait; }
    // True while a statement waits for a lock and hands control to the
    // LockWait: nothing may use the connection then.
    bool waitingForLock() const { return m_waitingForLock; }
    // Throws when the connection is inside such a wait.
    void requireIdle() const;

private:
    friend class TADOQuery;
    void attach(TADOQuery* query);
    void detach(TADOQuery* query) noexcept;
    void openAccessFile(const std::string& path);
    static int busyHandler(void* connection, int attempt);

    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };

    std::string m_connectionString;
    std::string m_dataFile;
    std::optional<FileIdentity> m_identity;
    std::function<void(const std::string&)> m_onDamage;
    // Declared before m_db so that the connection, whose commit hook looks at
    // the check, goes first.
    std::unique_ptr<IntegrityCheck> m_integrityCheck;
    std::unique_ptr<sqlite3, Closer> m_db;
    bool m_readOnly = false;
    std::string m_writeRefusal;
    std::string m_editRefusal;
    std::vector<TADOQuery*> m_queries;
    LockWait* m_lockWait = nullptr;
    bool m_waitingForLock = false;
    std::chrono::steady_clock::time_point m_waitStarted;
};

} // namespace db
