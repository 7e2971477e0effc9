#pragma once

#include "PgHandles.h"
#include "StatementWait.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace db::pg {

// Parameters as texts of unspecified type; nullopt is NULL.
using Params = std::vector<std::optional<std::string>>;

// A statement whose rows are still arriving; it keeps the rest when the
// connection is needed for something else.
class RowStream {
public:
    virtual ~RowStream() = default;
    virtual void keepRemainingRows() = 0;
};

// Where a table's columns come from, by attribute number.
struct TableInfo {
    std::string schema;
    std::string name;
    std::map<int, std::string> columns;
};

// One connection to the server and what its statements share: the wait that
// is told of long statements, the cancel request, the reconnection after a
// connection lost between statements, and the names of types and tables.
// Connecting takes at most ConnectTimeout and names the server when it fails.
// A cancel request goes out on a thread of its own, so that a server slow to
// take it holds up no one; one that stays silent for CancelGrace after it is
// given up, as a connection lost.  Used from one thread, except interrupt().
class PgSession {
public:
    static constexpr std::chrono::seconds ConnectTimeout{10};
    // As the data file's busy timeout.
    static constexpr std::chrono::seconds LockTimeout{5};
    static constexpr std::chrono::seconds CancelGrace{3};

    // `wait`, when given, is told of a server slow to answer while connecting.
    PgSession(const std::string& conninfo, std::string remoteTable, StatementWait* wait = nullptr);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // The server as messages name it ("host:port/database").
    const std::string& server() const { return m_server; }
    // The products table, quoted for statements.
    const std::string& table() const { return m_table; }
    const std::string& remoteTable() const { return m_remoteTable; }
    PGconn* conn() const { return m_conn.get(); }

    // Sends one statement when the connection is free (a result still being
    // read is kept by its statement first).  Between statements, a connection
    // found lost is made again once, silently, when no transaction is open.
    // `prepare`, when given, is parsed and described instead (see describe()).
    void send(const std::string& sql, const Params& params, bool singleRow,
              const std::string* prepare = nullptr);
    // The next result of the statement sent, nullptr once there is none;
    // waits as long as it takes, telling the wait past its threshold and
    // sending a cancel request when the user gives up.
    PgResult next();
    // Sends, waits and returns the last result; throws on an error result or a
    // lost connection (`change`: whether the statement may change data).
    PgResult run(const std::string& sql, const Params& params = {}, bool change = false);

    // The description of a statement (its parameters and columns), which the
    // server parses without running it; throws what the server finds wrong.
    PgResult describe(const std::string& sql);
    // Lets go of the rest of a result without waiting for it to be read.
    void discardResults(bool cancel) noexcept;
    // Collects the results of a statement sent (see run()).
    PgResult finish(bool change, bool unknownIfLost);

    void setStream(RowStream* stream) { m_stream = stream; }
    void dropStream(RowStream* stream)
    {
        if (m_stream == stream)
            m_stream = nullptr;
    }

    void begin();
    void commit();
    void rollback() noexcept;
    bool inTransaction() const { return m_inTransaction; }

    void interrupt() noexcept;
    void setWait(StatementWait* wait) { m_wait = wait; }

    std::string typeName(Oid type);
    const TableInfo& tableInfo(Oid table);

private:
    void connect();
    // Called between slices of a wait for the server while connecting: tells
    // the wait, and throws when the user gives up.
    std::function<void()> connectionWait();
    void afterConnect();
    void reconnectIfLost();
    bool lostOutsideTransaction() const;
    void waitReady();
    bool keepWaiting(WaitCause cause, std::chrono::milliseconds waited) noexcept;
    PgResult describeOnce(const std::string& sql);
    WaitCause waitCause();
    void sendCancel() noexcept;
    // With m_cancelMutex held.
    void startCancel() noexcept;
    // Until the server has taken this connection's cancel requests, or for a
    // while at most.
    void awaitCancels() noexcept;
    // Makes the connection a lost one, for a server that no longer answers.
    void abandonConnection() noexcept;

    std::string m_conninfo;
    std::string m_remoteTable;
    std::string m_table;
    std::string m_server;
    PgConnHandle m_conn;
    PgConnHandle m_side; // asks the server what a long wait is waiting for
    bool m_sideFailed = false;
    // A cancel request on its way; `done` once the server has taken it (or refused).
    struct CancelRequest {
        std::shared_ptr<PGcancel> target;
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex m_cancelMutex;
    // Shared with the requests on their way, which may outlive a reconnection.
    std::shared_ptr<PGcancel> m_cancel;
    std::vector<CancelRequest> m_cancels;
    std::atomic<bool> m_running{false};
    // Set by interrupt() during a wait, which then gives a silent server up too.
    std::atomic<bool> m_interrupted{false};
    StatementWait* m_wait = nullptr;
    RowStream* m_stream = nullptr;
    bool m_inTransaction = false;
    std::map<Oid, std::string> m_typeNames;
    std::map<Oid, TableInfo> m_tables;
};

// The server a connection string names, as messages show it.
std::string serverName(const std::string& conninfo);

} // namespace db::pg
