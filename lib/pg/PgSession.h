#pragma once

#include "DbError.h"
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
    std::vector<std::string> key; // the primary key's columns, by number; empty when none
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
    // How long a transaction whose COMMIT was cut off is waited for to end:
    // its backend may still be committing it.
    static constexpr std::chrono::seconds OutcomeWait{2};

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
    // The table of marks (see begin()), quoted for statements.
    const std::string& outcomeMarks() const { return m_marks; }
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

    // A transaction at READ COMMITTED, with its settings of its own (SET
    // LOCAL: behind a pooler a session's settings reach other clients).  A
    // `marked` one also writes a mark unique to it into OutcomeMarks, so that
    // a COMMIT whose answer is lost is settled by whether the mark is there,
    // never by a transaction number the server may hand out again.
    void begin(bool marked = false);
    // A COMMIT lost on the way is settled on a new connection when the
    // transaction was marked: returns when it was saved, throws otherwise
    // (not saved, or OutcomeUnknown when it cannot be told).
    void commit();
    void rollback() noexcept;
    bool inTransaction() const { return m_inTransaction; }

    // A change of at most one row, marked, in one round trip: BEGIN with its
    // settings, `change` (an INSERT, UPDATE or DELETE … RETURNING, its
    // parameters $1… in `params`) in one statement with the mark, and COMMIT
    // go at once, as a pipeline.  The mark is written only when a row changed.
    // Returns the rows the change returned.  A COMMIT lost on the way is
    // settled by the mark (see commit()); nullopt when it was saved but the
    // connection went before the rows came back.
    std::optional<PgResult> changeInOneTrip(const std::string& change, Params params);

    // Counts the connections made, so that what was asked of one is asked again of the next.
    int connectionNumber() const { return m_connectionNumber; }

    void interrupt() noexcept;
    void setWait(StatementWait* wait) { m_wait = wait; }

    // run() of a statement that changes nothing, whose answer holds for the
    // connection (a table's description): asked once per connection.
    std::shared_ptr<const PgResult> runOncePerConnection(const std::string& sql,
                                                         const Params& params);

    std::string typeName(Oid type);
    const TableInfo& tableInfo(Oid table);

private:
    void connect();
    // Called between slices of a wait for the server while connecting: tells
    // the wait, and throws when the user gives up.
    std::function<void()> connectionWait();
    void afterConnect();
    // Sends several statements at once (the simple protocol, which takes no parameters).
    void sendScript(const std::string& sql);
    // Frees the connection for a statement (see send()).
    void readyToSend();
    // The parameters as libpq takes them; refuses a text the server cannot hold.
    std::vector<const char*> parameterValues(const Params& params) const;
    // After a lost COMMIT of the transaction that wrote `mark`: returns when it
    // was saved, throws `lost` when it cannot be told, and says so when not.
    void settleLostCommit(const std::string& mark, const Error& lost);
    // Whether the transaction that wrote `mark` committed: found after it
    // can no longer be in flight, or not; nullopt when it cannot be told.
    // Throws when the server now answering is another cluster.
    std::optional<bool> markCommitted(const std::string& mark);
    void reconnectIfLost();
    Error lostBeforeSaved(PGconn* conn) const;
    bool lostOutsideTransaction() const;
    void waitReady();
    bool keepWaiting(WaitCause cause, std::chrono::milliseconds waited) noexcept;
    PgResult describeOnce(const std::string& sql);
    WaitCause waitCause();
    void sendCancel() noexcept;
    // Waits until no cancel request for this connection may still land.
    void settleCancel() noexcept;
    // With m_cancelMutex held.
    void startCancel() noexcept;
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
    // `landed` once the statement it was meant for has ended cancelled: the
    // server has signalled the backend, and the request can reach nothing more.
    struct CancelRequest {
        std::shared_ptr<PGcancel> target;
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
        bool landed = false;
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
    int m_connectionNumber = 0;
    // The backend of the open transaction, which behind a pooler may not be
    // the one the connection started with.
    int m_transactionPid = 0;
    std::string m_marks; // the table of marks, quoted for statements
    std::string m_mark;  // the open transaction's mark; empty when unmarked
    // The mark of the last transaction that committed: no longer needed, it
    // goes in the next marked one.
    std::string m_lastMark;
    // The cluster's system identifier, empty when it cannot be read.
    std::string m_cluster;
    std::map<Oid, std::string> m_typeNames;
    std::map<Oid, TableInfo> m_tables;
    std::map<std::pair<std::string, Params>, std::shared_ptr<const PgResult>> m_answers;
};

// The table that holds the marks of transactions (see PgSession::begin), beside the
// products table.
constexpr const char* OutcomeMarks = "computerdb_outcome_marks";

// Makes OutcomeMarks beside the products table when it is not there yet.
void createOutcomeMarks(PgSession& session);

// The server a connection string names, as messages show it.
std::string serverName(const std::string& conninfo);

} // namespace db::pg
