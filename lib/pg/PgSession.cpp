#include "PgSession.h"

#include "AccessDialect.h"
#include "PgErrors.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace db::pg {

namespace {

using Clock = std::chrono::steady_clock;

std::string option(const PQconninfoOption* options, const char* key)
{
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::string_view(o->keyword) == key)
            return o->val ? o->val : "";
    return {};
}

// Waits for the socket until `deadline`; false when the time is up.  Asks
// `keepWaiting` between slices of the wait.
template <typename KeepWaiting>
bool pollUntil(int socket, short events, Clock::time_point deadline, KeepWaiting& keepWaiting)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{socket, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        if (r > 0 || (r < 0 && errno != EINTR))
            return true;
        keepWaiting();
    }
}

// Drives a started connection (or reset) to its end within the deadline.
template <typename PollStep, typename KeepWaiting>
bool finishConnecting(PGconn* conn, PollStep step, Clock::time_point deadline,
                      KeepWaiting&& keepWaiting)
{
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_OK)
            return true;
        if (status == PGRES_POLLING_FAILED)
            return PQstatus(conn) == CONNECTION_OK;
        const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (PQsocket(conn) < 0 || !pollUntil(PQsocket(conn), events, deadline, keepWaiting))
            return false;
        status = step(conn);
    }
}

std::string trimmedError(PGconn* conn)
{
    std::string words = conn ? PQerrorMessage(conn) : "out of memory";
    while (!words.empty() && (words.back() == '\n' || words.back() == ' '))
        words.pop_back();
    return words;
}

} // namespace

std::string serverName(const std::string& conninfo)
{
    char* error = nullptr;
    const PgConninfo options(PQconninfoParse(conninfo.c_str(), &error));
    PQfreemem(error);
    std::string host = option(options.get(), "host");
    if (host.empty())
        host = option(options.get(), "hostaddr");
    if (host.empty())
        host = "localhost";
    const std::string port = option(options.get(), "port");
    std::string database = option(options.get(), "dbname");
    std::string name = host;
    if (!port.empty() && port != "5432")
        name += ":" + port;
    if (!database.empty())
        name += "/" + database;
    return name;
}

PgSession::PgSession(const std::string& conninfo, std::string remoteTable, StatementWait* wait)
    : m_conninfo(conninfo)
    , m_remoteTable(std::move(remoteTable))
    , m_table(quotedTableName(m_remoteTable))
    , m_server(serverName(conninfo))
    , m_wait(wait)
{
    connect();
}

std::function<void()> PgSession::connectionWait()
{
    // Past the same half second as a statement's, a server slow to answer is
    // shown as a long statement, and Cancel gives up connecting.
    return [this, start = Clock::now()] {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (!m_wait || waited < StatementWait::ShowAfter ||
            m_wait->keepWaiting(WaitCause::ServerWorking, m_server, waited))
            return;
        throw Error("Connecting to the server " + quoted(m_server) +
                        " was cancelled. Run a command to try again",
                    0, ErrorKind::Cancelled);
    };
}

PgSession::~PgSession()
{
    // A request that the server has not taken yet is left to end by itself,
    // holding what it needs: closing must not wait for a server that is gone.
    const std::lock_guard lock(m_cancelMutex);
    for (CancelRequest& request : m_cancels)
        if (!*request.done)
            request.thread.detach();
}

void PgSession::connect()
{
    // A shorter timeout of the string's own is kept; a longer one is cut to ours.
    char* error = nullptr;
    const PgConninfo options(PQconninfoParse(m_conninfo.c_str(), &error));
    if (!options) {
        const std::string words = error ? error : "out of memory";
        PQfreemem(error);
        throw Error("The link's connection is not a valid libpq connection string (" + words + ")");
    }
    long timeout = ConnectTimeout.count();
    const std::string own = option(options.get(), "connect_timeout");
    if (!own.empty() && std::atol(own.c_str()) > 0)
        timeout = std::min(timeout, std::atol(own.c_str()));
    const std::string seconds = std::to_string(timeout);
    const char* keys[] = {"fallback_application_name", "dbname", "connect_timeout",
                          "client_encoding", nullptr};
    const char* values[] = {"computerdb", m_conninfo.c_str(), seconds.c_str(), "UTF8", nullptr};
    m_conn.reset(PQconnectStartParams(keys, values, 1));
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    if (!m_conn || PQstatus(m_conn.get()) == CONNECTION_BAD ||
        !finishConnecting(m_conn.get(), PQconnectPoll, deadline, connectionWait())) {
        const bool late = m_conn && PQstatus(m_conn.get()) != CONNECTION_BAD;
        const std::string words =
            late ? "no answer within " + seconds + " seconds" : trimmedError(m_conn.get());
        m_conn.reset();
        throw Error("Cannot connect to the server " + quoted(m_server) +
                    ". Check that it runs and can be reached from here, and that the link "
                    "names it rightly (" +
                    words + ")");
    }
    afterConnect();
}

void PgSession::afterConnect()
{
    {
        const std::lock_guard lock(m_cancelMutex);
        m_cancel = PgCancelHandle(PQgetCancel(m_conn.get()));
    }
    m_inTransaction = false;
    m_typeNames.clear();
    m_tables.clear();
    run("SET lock_timeout = '" + std::to_string(LockTimeout.count()) + "s'");
}

void PgSession::reconnectIfLost()
{
    PGconn* conn = m_conn.get();
    // A server that restarted or went away has closed the socket: it reads as
    // ready, and reading it finds the server's farewell and then the end.
    for (int reads = 0; reads < 4 && PQstatus(conn) == CONNECTION_OK; ++reads) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return;
        if (!PQconsumeInput(conn))
            break;
    }
    if (PQstatus(conn) == CONNECTION_OK)
        return;
    if (m_inTransaction) {
        m_inTransaction = false;
        throw Error("The connection to the server " + quoted(m_server) +
                    " was lost before the change was saved, so nothing was saved. Try again (" +
                    trimmedError(conn) + ")");
    }
    const auto deadline = Clock::now() + ConnectTimeout;
    if (!PQresetStart(conn) || !finishConnecting(conn, PQresetPoll, deadline, connectionWait()))
        throw Error("The connection to the server " + quoted(m_server) +
                    " was lost and cannot be made again. Check that the server runs and try "
                    "again (" +
                    trimmedError(conn) + ")");
    afterConnect();
}

void PgSession::send(const std::string& sql, const Params& params, bool singleRow,
                     const std::string* prepare)
{
    if (m_stream) {
        RowStream* stream = m_stream;
        m_stream = nullptr;
        stream->keepRemainingRows();
    }
    reconnectIfLost();
    // A cancel request travels on a thread of its own, and on a busy machine it
    // may reach the server only after its statement has ended by itself: the
    // server would then stop this one instead.  Landing while the connection
    // is idle, it does nothing.  (A connection made again has a cancel of its
    // own, which no earlier request targets.)
    awaitCancels();
    if (prepare) {
        // The unnamed statement: only described, never run, so nothing is left to free.
        PGconn* conn = m_conn.get();
        if (!PQenterPipelineMode(conn) || !PQsendPrepare(conn, "", prepare->c_str(), 0, nullptr) ||
            !PQsendDescribePrepared(conn, "") || !PQpipelineSync(conn))
            throw connectionLost(conn, m_server, false);
        return;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // The server's texts end at a zero byte: refused rather than cut short.
        if (p && p->find('\0') != std::string::npos)
            throw Error("A text with a zero byte in it cannot be stored on the server " +
                        quoted(m_server) + ". Remove that character and try again");
        values.push_back(p ? p->c_str() : nullptr);
    }
    // Types 0: the server takes each text as the place it stands in needs.
    if (!PQsendQueryParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0))
        throw connectionLost(m_conn.get(), m_server, false);
    if (singleRow)
        PQsetSingleRowMode(m_conn.get());
}

void PgSession::sendCancel() noexcept
{
    const std::lock_guard lock(m_cancelMutex);
    startCancel();
}

void PgSession::startCancel() noexcept
{
    // PQcancel waits for the server to take the request, which a hung server
    // never does: it waits on a thread of its own, while the wait goes on.
    std::erase_if(m_cancels, [](const CancelRequest& request) { return request.done->load(); });
    if (!m_cancel)
        return;
    // One request a connection: a second would only queue behind the first.
    if (std::any_of(m_cancels.begin(), m_cancels.end(),
                    [&](const CancelRequest& request) { return request.target == m_cancel; }))
        return;
    try {
        m_cancels.reserve(m_cancels.size() + 1);
        CancelRequest request{m_cancel, std::make_shared<std::atomic<bool>>(false), {}};
        request.thread = std::jthread([target = request.target, done = request.done] {
            char error[256];
            PQcancel(target.get(), error, sizeof error);
            *done = true;
        });
        m_cancels.push_back(std::move(request));
    } catch (...) {
        // No thread to be had: sent from here, as a blocking call.
        char error[256];
        PQcancel(m_cancel.get(), error, sizeof error);
    }
}

void PgSession::interrupt() noexcept
{
    // Under the lock that the wait starts and ends under, so that it never
    // reaches a statement sent after the wait it was meant for.
    const std::lock_guard lock(m_cancelMutex);
    if (!m_running)
        return;
    m_interrupted = true;
    startCancel();
}

void PgSession::abandonConnection() noexcept
{
    // libpq has no call for this: with the socket shut, reading it finds the
    // end, and the connection is lost as if the server had closed it.  The
    // server's side ends when the server next writes to it.
    PGconn* conn = m_conn.get();
    ::shutdown(PQsocket(conn), SHUT_RDWR);
    for (int reads = 0; reads < 8 && PQstatus(conn) == CONNECTION_OK; ++reads)
        if (!PQconsumeInput(conn))
            break;
}

WaitCause PgSession::waitCause()
{
    if (m_sideFailed)
        return WaitCause::ServerWorking;
    if (!m_side) {
        const char* keys[] = {"dbname", "connect_timeout", "fallback_application_name", nullptr};
        const char* values[] = {m_conninfo.c_str(), "2", "computerdb", nullptr};
        m_side.reset(PQconnectdbParams(keys, values, 1));
        if (!m_side || PQstatus(m_side.get()) != CONNECTION_OK) {
            m_side.reset();
            m_sideFailed = true;
            return WaitCause::ServerWorking;
        }
    }
    const std::string pid = std::to_string(PQbackendPID(m_conn.get()));
    const PgResult result(PQexec(
        m_side.get(), ("SELECT wait_event_type FROM pg_stat_activity WHERE pid = " + pid).c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        m_side.reset();
        m_sideFailed = true;
        return WaitCause::ServerWorking;
    }
    const bool lock =
        PQntuples(result.get()) == 1 && std::string_view(PQgetvalue(result.get(), 0, 0)) == "Lock";
    return lock ? WaitCause::OtherDesk : WaitCause::ServerWorking;
}

void PgSession::waitReady()
{
    PGconn* conn = m_conn.get();
    if (!PQisBusy(conn))
        return;
    {
        const std::lock_guard lock(m_cancelMutex);
        m_running = true;
        m_interrupted = false;
    }
    const auto start = Clock::now();
    auto nextCause = start;
    WaitCause cause = WaitCause::ServerWorking;
    // Once a cancel request is out: when, and when the server last sent anything.
    std::optional<Clock::time_point> cancelled;
    Clock::time_point heard;
    while (PQisBusy(conn)) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && !PQconsumeInput(conn))
            break; // lost: the result says so
        const auto now = Clock::now();
        if (!cancelled && m_interrupted)
            cancelled = heard = now;
        if (cancelled) {
            // A server silent this long after a cancel is not going to answer.
            if (r > 0)
                heard = now;
            if (now - heard >= CancelGrace) {
                abandonConnection();
                break;
            }
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        // A cancel answered at once is not shown again.
        if (!m_wait || waited < StatementWait::ShowAfter ||
            (cancelled && now - *cancelled < StatementWait::ShowAfter))
            continue;
        if (now >= nextCause) {
            cause = waitCause();
            nextCause = Clock::now() + std::chrono::milliseconds(500);
        }
        if (!keepWaiting(cause, waited)) {
            // Given up again while the server is still silent: no more waiting.
            if (cancelled) {
                abandonConnection();
                break;
            }
            sendCancel();
            cancelled = heard = Clock::now();
        }
    }
    const std::lock_guard lock(m_cancelMutex);
    m_running = false;
}

bool PgSession::keepWaiting(WaitCause cause, std::chrono::milliseconds waited) noexcept
{
    // As in the SQLite engine: a wait that fails is a wait given up, and the
    // result still being read is collected as that of a cancelled statement.
    try {
        return m_wait->keepWaiting(cause, m_server, waited);
    } catch (...) {
        return false;
    }
}

PgResult PgSession::next()
{
    waitReady();
    return PgResult(PQgetResult(m_conn.get()));
}

bool PgSession::lostOutsideTransaction() const
{
    return PQstatus(m_conn.get()) == CONNECTION_BAD && !m_inTransaction;
}

PgResult PgSession::run(const std::string& sql, const Params& params, bool change)
{
    const bool transaction = m_inTransaction;
    try {
        send(sql, params, false);
        // A change sent on its own commits as it ends: lost on the way, it may have.
        return finish(change, change && !m_inTransaction);
    } catch (const Error&) {
        // A connection that died just before: a statement that changes nothing
        // is safe to send again, once.
        if (change || transaction || !lostOutsideTransaction())
            throw;
    }
    send(sql, params, false);
    return finish(false, false);
}

PgResult PgSession::finish(bool change, bool unknownIfLost)
{
    // The first error is the one that counts; otherwise the last result.
    auto failed = [](const PgResult& r) {
        const ExecStatusType status = PQresultStatus(r.get());
        return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
    };
    PgResult kept;
    for (PgResult result = next(); result; result = next()) {
        if (!kept || !failed(kept))
            kept = std::move(result);
        if (PQstatus(m_conn.get()) == CONNECTION_BAD)
            break;
    }
    // The server ending the session is a lost connection, whatever libpq has
    // noticed of it yet.
    if (!kept || sessionEnded(kept.get()) || PQstatus(m_conn.get()) == CONNECTION_BAD) {
        m_inTransaction = false;
        throw connectionLost(m_conn.get(), m_server, unknownIfLost);
    }
    if (failed(kept))
        throw resultFailure(kept.get(), m_server, change);
    return kept;
}

void PgSession::begin()
{
    run("BEGIN ISOLATION LEVEL READ COMMITTED");
    m_inTransaction = true;
}

void PgSession::commit()
{
    // Sent while the transaction is open, so that a connection found lost
    // before it is never made again silently (the server has rolled back).
    send("COMMIT", {}, false);
    m_inTransaction = false;
    const PgResult result = finish(true, true);
    // A transaction that had failed ends in a rollback, reported as a success.
    if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK")
        throw Error("The change was not saved on the server " + quoted(m_server) +
                    ": an earlier step of it had failed");
}

PgResult PgSession::describe(const std::string& sql)
{
    for (int attempt = 1;; ++attempt) {
        const bool transaction = m_inTransaction;
        try {
            return describeOnce(sql);
        } catch (const Error&) {
            // Describing changes nothing: after a connection that died just
            // before, it is sent again once.
            if (attempt > 1 || transaction || !lostOutsideTransaction())
                throw;
        }
    }
}

PgResult PgSession::describeOnce(const std::string& sql)
{
    // Parse and describe go in one round trip (a pipeline), so that a listing
    // pays for one more only, its run.
    send({}, {}, false, &sql);
    PGconn* conn = m_conn.get();
    PgResult failure;
    PgResult description;
    for (int ended = 0; ended < 2 && PQstatus(conn) != CONNECTION_BAD;) {
        PgResult result = next();
        if (!result) {
            ++ended;
            continue;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_FATAL_ERROR && !failure)
            failure = std::move(result);
        else if (ended == 1 && status == PGRES_COMMAND_OK)
            description = std::move(result);
    }
    if (PQstatus(conn) != CONNECTION_BAD) {
        const PgResult sync = next();
        PQexitPipelineMode(conn);
    }
    if (PQstatus(conn) == CONNECTION_BAD)
        throw connectionLost(conn, m_server, false);
    if (failure)
        throw resultFailure(failure.get(), m_server, false);
    if (!description)
        throw Error("The server " + quoted(m_server) + " did not describe the statement");
    return description;
}

void PgSession::discardResults(bool cancel) noexcept
{
    if (cancel)
        sendCancel();
    // Plainly blocking: this runs where no wait may be shown (a destructor).
    while (PgResult result{PQgetResult(m_conn.get())})
        if (PQstatus(m_conn.get()) == CONNECTION_BAD)
            break;
}

void PgSession::awaitCancels() noexcept
{
    // A server that has just sent the rest of the rows takes a cancel request
    // at once; one whose postmaster hangs must not hang the caller.
    constexpr auto Longest = std::chrono::seconds(2);
    const auto until = std::chrono::steady_clock::now() + Longest;
    std::unique_lock lock(m_cancelMutex);
    while (std::any_of(m_cancels.begin(), m_cancels.end(),
                       [&](const CancelRequest& request) {
                           return request.target == m_cancel && !request.done->load();
                       }) &&
           std::chrono::steady_clock::now() < until) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
}

void PgSession::rollback() noexcept
{
    m_inTransaction = false;
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        return;
    if (m_stream) {
        RowStream* stream = m_stream;
        m_stream = nullptr;
        try {
            stream->keepRemainingRows();
        } catch (...) {
        }
    }
    // Not through the wait: a rollback must not be given up.
    if (PQisBusy(m_conn.get()) || PQtransactionStatus(m_conn.get()) == PQTRANS_ACTIVE)
        return;
    const PgResult result(PQexec(m_conn.get(), "ROLLBACK"));
}

std::string PgSession::typeName(Oid type)
{
    if (const auto found = m_typeNames.find(type); found != m_typeNames.end())
        return found->second;
    const PgResult result = run("SELECT format_type($1::oid, NULL)", {std::to_string(type)});
    std::string name = PQntuples(result.get()) == 1 ? PQgetvalue(result.get(), 0, 0) : "";
    m_typeNames.emplace(type, name);
    return name;
}

const TableInfo& PgSession::tableInfo(Oid table)
{
    if (const auto found = m_tables.find(table); found != m_tables.end())
        return found->second;
    const PgResult result =
        run("SELECT n.nspname, c.relname, a.attnum, a.attname FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace "
            "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
            "WHERE c.oid = $1::oid",
            {std::to_string(table)});
    TableInfo info;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        info.schema = PQgetvalue(result.get(), r, 0);
        info.name = PQgetvalue(result.get(), r, 1);
        info.columns[std::atoi(PQgetvalue(result.get(), r, 2))] = PQgetvalue(result.get(), r, 3);
    }
    return m_tables.emplace(table, std::move(info)).first->second;
}

} // namespace db::pg
