#pragma once

#include "DbError.h"
#include "EngineConnection.h"
#include "SqliteHandles.h"
#include "StatementWait.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace db {

class Statement;

// A connection of the SQLite engine.  It owns the one busy handler and the one
// progress handler of its handle: every statement stepped on it, whoever
// prepared it, waits for another program's lock and runs long through them,
// and past StatementWait::ShowAfter they ask the connection's StatementWait.
// A wait the user gives up makes the statement fail with ErrorKind::Cancelled.
class SqliteConnection : public EngineConnection {
public:
    // How long a statement waits for another program's lock before it fails
    // with the "in use" message.
    static constexpr std::chrono::milliseconds BusyTimeout{5000};
    // How many virtual machine steps go between two calls of the progress
    // handler: a few tens of microseconds of work, so that a look at the clock
    // costs nothing that shows.
    static constexpr int ProgressSteps = 1000;

    // Takes over an open handle; `where` names it in the waits shown (the data file's path).
    SqliteConnection(SqliteHandle db, std::string where);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return m_db.get(); }
    // True when SQLite opened the main database for reading only.
    bool readOnly() const;

    std::unique_ptr<EngineStatement> prepare(std::string_view sql) override;
    std::unique_ptr<TableWriter> tableWriter(const std::string& table,
                                             std::vector<std::string> columns) override;

    // BEGIN IMMEDIATE: a writer takes the file's write lock before its first
    // statement, so that it waits (or fails) before anything is changed.
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    bool inTransaction() const override;

    // Reaches SQLite only while a call of ours runs.  One that reaches a
    // statement too late to stop it stays with SQLite while a listing is
    // half-read, and stops the next statement stepped then instead.
    void interrupt() noexcept override;
    void setWait(StatementWait* wait) override;

    // While `refuse` returns true every commit becomes a rollback, whichever
    // statement makes it.  Called from the connection's thread only.
    void refuseCommitsWhen(std::function<bool()> refuse);
    // Asked first whenever the file is found locked: lets a reader of the
    // program's own let go, and returns true when it did, so that the lock is
    // tried again at once and not counted as another program's.
    void askOwnReadersFirst(std::function<bool()> stepAside);

    // Runs `work` as one call of this engine that steps statements (a fetch,
    // a run, a write of the grid, an open): starts its clock, forgets a cancel
    // of the call before, lets interrupt() stop it, and throws a failure of a
    // call the user stopped as the cancel.  Every entry of this engine that
    // steps goes through it; one made inside another call is part of that call.
    template <typename Work> decltype(auto) call(bool changesData, Work&& work);
    // The columns that find a row of `table` again (see tableKey()), read
    // from the catalogue once per connection: a listing reads them while it
    // is made, so that a post later needs no read of its own, which another
    // program's lock would hold up.  The program never changes a table.
    const std::vector<std::string>& tableKey(const std::string& database, const std::string& table);

    // What a listing's text became with its table's key put first, and how
    // many parts the key has: kept, so that the next listing of the same text
    // is prepared once.  nullptr when none is kept.
    struct KeyedText {
        std::string sql;
        int parts = 0;
    };
    const KeyedText* keyedText(std::string_view sql) const;
    void keepKeyedText(std::string_view sql, KeyedText keyed);

    // The error for a failed step of a statement on this connection.
    Error stepFailure(int code, bool changesData) const;

private:
    class CallScope;
    class Unstoppable;

    // Throws the cancel, in place of `failure`, when the user stopped the call
    // that failed; returns otherwise.
    void rethrowIfCancelled(const Error& failure, bool changesData) const;
    static int busyHandler(void* connection, int attempt);
    static int progressHandler(void* connection);
    static int commitHook(void* connection);
    bool keepWaiting(WaitCause cause, std::chrono::milliseconds waited) noexcept;
    bool stepAside() noexcept;
    void run(std::unique_ptr<Statement>& statement, const char* sql);

    SqliteHandle m_db; // first: the statements below go before it
    std::string m_where;
    StatementWait* m_wait = nullptr;
    bool m_asking = false;
    bool m_cancelled = false;
    // While COMMIT or ROLLBACK steps: neither has long work to stop, and one
    // stopped at its end would report undone what it did.
    bool m_finishing = false;
    // Set by interrupt(), from any thread: SQLite stops a running statement by
    // itself, but not a wait for a lock, which the busy handler ends.
    std::atomic<bool> m_interrupted{false};
    // Guards the two below against interrupt(): SQLite keeps an interrupt
    // until no statement is active, so one sent while no call of ours steps
    // would stop whatever is stepped next, a half-read listing included.
    std::mutex m_interruptLock;
    bool m_inCall = false;
    bool m_stoppable = false; // in a call, and not finishing a transaction
    unsigned m_call = 0;
    unsigned m_seenCall = ~0u; // so that the first look starts a clock
    std::chrono::steady_clock::time_point m_callStarted;
    std::chrono::steady_clock::time_point m_nextAsk;
    std::chrono::steady_clock::time_point m_busyStarted;
    std::function<bool()> m_refuseCommit;
    std::function<bool()> m_stepAside;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> m_tableKeys;
    std::map<std::string, KeyedText, std::less<>> m_keyedTexts;
    std::unique_ptr<Statement> m_begin;
    std::unique_ptr<Statement> m_commit;
    std::unique_ptr<Statement> m_rollback;
};

// What a cancelled statement failed with, in the engine's own terms.
std::string cancelledMessage(bool changesData);

// Marks the connection as in a call, for interrupt(), while it lives.
class SqliteConnection::CallScope {
public:
    explicit CallScope(SqliteConnection& connection);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    SqliteConnection& m_connection;
};

template <typename Work> decltype(auto) SqliteConnection::call(bool changesData, Work&& work)
{
    if (m_inCall)
        return work();
    const CallScope scope(*this);
    try {
        return work();
    } catch (const Error& e) {
        rethrowIfCancelled(e, changesData);
        throw;
    }
}

} // namespace db
