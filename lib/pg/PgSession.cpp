#include "PgSession.h"

#include "AccessDialect.h"
#include "ConnectionFailure.h"
#include "PgErrors.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <utility>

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

// `name` (quoted, as quotedTableName gives it) with its last part replaced by `last`.
std::string besideTable(const std::string& name, const char* last)
{
    size_t dot = std::string::npos;
    bool inQuotes = false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '"')
            inQuotes = !inQuotes;
        else if (name[i] == '.' && !inQuotes)
            dot = i;
    }
    return (dot == std::string::npos ? std::string() : name.substr(0, dot + 1)) +
           quotedIdentifier(last);
}

// 128 random bits as a uuid's text: no two transactions of any desk share one.
std::string newMark()
{
    static thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    static constexpr char Hex[] = "0123456789abcdef";
    std::string mark;
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t bits = random();
        for (int nibble = 0; nibble < 16; ++nibble)
            mark += Hex[(bits >> (4 * nibble)) & 15];
    }
    for (const size_t at : {8u, 13u, 18u, 23u})
        mark.insert(at, 1, '-');
    return mark;
}

} // namespace

void createOutcomeMarks(PgSession& session)
{
    // The mark is the transaction's own: a row that its COMMIT makes visible
    // to others, or never.  `made` lets an administrator clear old ones.
    session.run("CREATE TABLE IF NOT EXISTS " + besideTable(session.table(), OutcomeMarks) +
                " (mark uuid PRIMARY KEY, made timestamptz NOT NULL DEFAULT now())");
}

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
    , m_marks(besideTable(m_table, OutcomeMarks))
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
        const char* user = m_conn ? PQuser(m_conn.get()) : nullptr;
        const std::string role = user ? user : "";
        m_conn.reset();
        throw Error(connectionFailure(m_server, role, words));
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
    m_transactionPid = 0;
    m_typeNames.clear();
    m_tables.clear();
    m_answers.clear();
    ++m_connectionNumber;
    // Settings go with each transaction (see begin()).  Which cluster answers,
    // for a lost COMMIT that is settled on a later connection.
    const PgResult identity(
        PQexec(m_conn.get(), "SELECT system_identifier FROM pg_control_system()"));
    m_cluster = PQresultStatus(identity.get()) == PGRES_TUPLES_OK && PQntuples(identity.get()) == 1
                    ? PQgetvalue(identity.get(), 0, 0)
                    : "";
}

Error PgSession::lostBeforeSaved(PGconn* conn) const
{
    return Error("The connection to the server " + quoted(m_server) +
                 " was lost before the change was saved, so nothing was saved. Try again (" +
                 trimmedError(conn) + ")");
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
        throw lostBeforeSaved(conn);
    }
    const auto deadline = Clock::now() + ConnectTimeout;
    if (!PQresetStart(conn) || !finishConnecting(conn, PQresetPoll, deadline, connectionWait()))
        throw Error("The connection to the server " + quoted(m_server) +
                    " was lost and cannot be made again. Check that the server runs and try "
                    "again (" +
                    trimmedError(conn) + ")");
    afterConnect();
}

void PgSession::settleCancel() noexcept
{
    // A request still on its way may land on whatever the server runs when it
    // arrives: nothing is sent until the server has taken it (the server
    // signals the backend before it closes the request's connection, and an
    // idle backend ignores the signal).  One the server does not take in time
    // makes the connection a lost one, which the next statement makes again.
    const auto deadline = Clock::now() + CancelGrace;
    for (;;) {
        {
            const std::lock_guard lock(m_cancelMutex);
            std::erase_if(m_cancels,
                          [](const CancelRequest& request) { return request.done->load(); });
            const bool pending =
                std::any_of(m_cancels.begin(), m_cancels.end(), [&](const CancelRequest& request) {
                    return request.target == m_cancel && !request.landed;
                });
            if (!pending)
                return;
            if (Clock::now() >= deadline) {
                // Requests for this connection no longer matter to the next one.
                m_cancel.reset();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    abandonConnection();
}

void PgSession::readyToSend()
{
    if (m_stream) {
        RowStream* stream = m_stream;
        m_stream = nullptr;
        stream->keepRemainingRows();
    }
    settleCancel();
    reconnectIfLost();
}

std::vector<const char*> PgSession::parameterValues(const Params& params) const
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // The server's texts end at a zero byte: refused rather than cut short.
        if (p && p->find('\0') != std::string::npos)
            throw Error("A text with a zero byte in it cannot be stored on the server " +
                        quoted(m_server) + ". Remove that character and try again");
        values.push_back(p ? p->c_str() : nullptr);
    }
    return values;
}

void PgSession::send(const std::string& sql, const Params& params, bool singleRow,
                     const std::string* prepare)
{
    readyToSend();
    if (prepare) {
        // The unnamed statement: only described, never run, so nothing is left to free.
        PGconn* conn = m_conn.get();
        if (!PQenterPipelineMode(conn) || !PQsendPrepare(conn, "", prepare->c_str(), 0, nullptr) ||
            !PQsendDescribePrepared(conn, "") || !PQpipelineSync(conn))
            throw connectionLost(conn, m_server, false);
        return;
    }
    const std::vector<const char*> values = parameterValues(params);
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
    if (std::any_of(m_cancels.begin(), m_cancels.end(), [&](const CancelRequest& request) {
            return request.target == m_cancel && !request.landed;
        }))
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
    const std::string pid =
        std::to_string(m_transactionPid ? m_transactionPid : PQbackendPID(m_conn.get()));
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
        // Before its COMMIT, the server rolls a transaction back when it meets the end.
        const bool rolledBack = m_inTransaction && !unknownIfLost;
        m_inTransaction = false;
        if (rolledBack)
            throw lostBeforeSaved(m_conn.get());
        throw connectionLost(m_conn.get(), m_server, unknownIfLost);
    }
    if (failed(kept))
        throw resultFailure(kept.get(), m_server, change);
    return kept;
}

void PgSession::sendScript(const std::string& sql)
{
    readyToSend();
    if (!PQsendQuery(m_conn.get(), sql.c_str()))
        throw connectionLost(m_conn.get(), m_server, false);
}

void PgSession::begin(bool marked)
{
    // One round trip: the transaction, its settings, its mark (our own
    // random text, never the user's), and the backend that runs it.
    std::string sql = "BEGIN ISOLATION LEVEL READ COMMITTED; SET LOCAL lock_timeout = '" +
                      std::to_string(LockTimeout.count()) + "s'; ";
    std::string mark;
    if (marked) {
        mark = newMark();
        sql += "INSERT INTO " + m_marks + " (mark) VALUES ('" + mark + "'); ";
        if (!m_lastMark.empty())
            sql += "DELETE FROM " + m_marks + " WHERE mark = '" + m_lastMark + "'; ";
    }
    sql += "SELECT pg_backend_pid()";
    m_mark.clear();
    for (int attempt = 1;; ++attempt) {
        try {
            sendScript(sql);
            m_inTransaction = true;
            const PgResult result = finish(marked, false);
            m_transactionPid = PQntuples(result.get()) == 1
                                   ? std::atoi(PQgetvalue(result.get(), 0, 0))
                                   : PQbackendPID(m_conn.get());
            break;
        } catch (const Error& e) {
            const bool lost = lostOutsideTransaction() || PQstatus(m_conn.get()) == CONNECTION_BAD;
            rollback();
            // Nothing was changed yet: a connection that died just before is made again once.
            if (lost && attempt == 1)
                continue;
            if (e.code() == sqlstateCode("42P01"))
                throw Error("The server " + quoted(m_server) + " holds no table " + m_marks +
                                ", which tells after a lost connection whether a change was saved, "
                                "so no change can be made. Ask the server's administrator to make "
                                "it (computerdb-link --upload makes it beside the products table)",
                            e.code(), ErrorKind::ReadOnly);
            throw;
        }
    }
    m_mark = mark;
}

void PgSession::commit()
{
    // Sent while the transaction is open, so that a connection found lost
    // before it is never made again silently (the server has rolled back).
    send("COMMIT", {}, false);
    m_inTransaction = false;
    m_transactionPid = 0;
    const std::string mark = std::exchange(m_mark, std::string());
    PgResult result;
    try {
        result = finish(true, true);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::OutcomeUnknown || mark.empty())
            throw;
        settleLostCommit(mark, e);
        return;
    }
    // A transaction that had failed ends in a rollback, reported as a success.
    if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK")
        throw Error("The change was not saved on the server " + quoted(m_server) +
                    ": an earlier step of it had failed");
    if (!mark.empty())
        m_lastMark = mark;
}

void PgSession::settleLostCommit(const std::string& mark, const Error& lost)
{
    const std::optional<bool> saved = markCommitted(mark);
    if (!saved)
        throw lost;
    if (!*saved)
        throw Error("The connection to the server " + quoted(m_server) +
                    " was lost while the change was being saved, and the server, asked on "
                    "a new connection, shows that it was not saved. Try again");
    m_lastMark = mark;
}

std::optional<PgResult> PgSession::changeInOneTrip(const std::string& change, Params params)
{
    // The mark is written from the changed row, so a change that finds no
    // row commits nothing but the previous mark's removal.
    const std::string mark = newMark();
    params.push_back(mark);
    const std::string markParameter = "$" + std::to_string(params.size());
    params.push_back(m_lastMark.empty() ? std::nullopt : std::optional(m_lastMark));
    const std::string lastParameter = "$" + std::to_string(params.size());
    const std::string sql = "WITH changed AS (" + change + "), mark AS (INSERT INTO " + m_marks +
                            " (mark) SELECT " + markParameter + "::uuid FROM changed), gone AS " +
                            "(DELETE FROM " + m_marks + " WHERE mark = " + lastParameter +
                            "::uuid) SELECT * FROM changed";
    // Per transaction (behind a pooler a session's setting reaches other
    // clients), and with the backend that runs it, which the wait for a
    // held row asks about.
    const std::string settings = "SELECT pg_backend_pid(), set_config('lock_timeout', '" +
                                 std::to_string(LockTimeout.count()) + "s', true)";
    readyToSend();
    const std::vector<const char*> values = parameterValues(params);
    PGconn* conn = m_conn.get();
    auto query = [conn](const char* text, int count = 0, const char* const* given = nullptr) {
        return PQsendQueryParams(conn, text, count, nullptr, given, nullptr, nullptr, 0) == 1;
    };
    if (!PQenterPipelineMode(conn))
        throw connectionLost(conn, m_server, false);
    // The flush requests make the server send the backend and the change's
    // rows as soon as it has them, not at the end: the wait for a held row
    // knows whom to ask, and a COMMIT lost on the way leaves the rows known.
    // Once anything may have gone out, a failure is settled by the mark.
    const bool sent = query("BEGIN ISOLATION LEVEL READ COMMITTED") && query(settings.c_str()) &&
                      PQsendFlushRequest(conn) &&
                      query(sql.c_str(), static_cast<int>(values.size()), values.data()) &&
                      PQsendFlushRequest(conn) && query("COMMIT") && PQpipelineSync(conn);
    // One result for each statement in turn, then the end of the pipeline.
    enum Step { Begin, Settings, Change, Commit };
    int step = Begin;
    bool synced = false;
    PgResult failure;
    std::optional<PgResult> rows;
    bool committed = false;
    bool lost = !sent;
    while (!lost && !synced) {
        PgResult result = next();
        if (PQstatus(conn) == CONNECTION_BAD || (result && sessionEnded(result.get()))) {
            lost = true;
            break;
        }
        if (!result) {
            ++step;
            continue;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_PIPELINE_SYNC) {
            synced = true;
        } else if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
            if (!failure)
                failure = std::move(result);
        } else if (step == Settings && status == PGRES_TUPLES_OK && PQntuples(result.get()) == 1) {
            m_transactionPid = std::atoi(PQgetvalue(result.get(), 0, 0));
        } else if (step == Change && status == PGRES_TUPLES_OK) {
            rows = std::move(result);
        } else if (step == Commit && status == PGRES_COMMAND_OK) {
            committed = std::string_view(PQcmdStatus(result.get())) == "COMMIT";
        }
    }
    m_transactionPid = 0;
    if (!lost)
        PQexitPipelineMode(conn);
    if (failure && !sessionEnded(failure.get())) {
        // The transaction failed before its COMMIT: nothing was saved.
        rollback();
        throw resultFailure(failure.get(), m_server, true);
    }
    if (rows && PQntuples(rows->get()) == 0) {
        // Nothing changed, whatever became of the COMMIT; the previous mark
        // stays for the next change to remove when its removal is unknown.
        if (committed)
            m_lastMark.clear();
        if (lost)
            abandonConnection();
        return rows;
    }
    if (committed) {
        m_lastMark = mark;
        return rows;
    }
    if (!lost) {
        rollback();
        throw Error("The change was not saved on the server " + quoted(m_server) +
                    ": an earlier step of it had failed");
    }
    const Error unknown = connectionLost(conn, m_server, true);
    abandonConnection();
    settleLostCommit(mark, unknown);
    return rows;
}

std::optional<bool> PgSession::markCommitted(const std::string& mark)
{
    // The rows cannot tell while the old backend may still be committing, and
    // a transaction number may be handed out again after a crash or on a
    // promoted standby.  The mark can: a new row with the same key waits for
    // the transaction that wrote it to end, then meets it or not.
    const std::string cluster = m_cluster;
    try {
        reconnectIfLost();
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!cluster.empty() && !m_cluster.empty() && cluster != m_cluster)
        throw Error("The connection to the server " + quoted(m_server) +
                        " was lost while the change was being saved, and what answers there "
                        "now is another database cluster, so whether the change was saved "
                        "cannot be told from here. Check the link's connection, then run a "
                        "listing on the server that took the change",
                    0, ErrorKind::OutcomeUnknown);
    const std::string probe = "BEGIN; SET LOCAL lock_timeout = '" +
                              std::to_string(OutcomeWait.count()) + "s'; INSERT INTO " + m_marks +
                              " (mark) VALUES ('" + mark +
                              "') ON CONFLICT DO NOTHING RETURNING mark";
    std::optional<bool> committed;
    if (PQsendQuery(m_conn.get(), probe.c_str())) {
        bool failed = false;
        while (PgResult result{PQgetResult(m_conn.get())}) {
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_TUPLES_OK)
                committed = PQntuples(result.get()) == 0;
            failed = failed || status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
            if (PQstatus(m_conn.get()) == CONNECTION_BAD)
                break;
        }
        if (failed)
            committed.reset();
    }
    if (PQstatus(m_conn.get()) == CONNECTION_OK)
        const PgResult end(PQexec(m_conn.get(), "ROLLBACK"));
    if (committed && *committed)
        m_lastMark = mark;
    return committed;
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
    bool cancelled = false;
    while (PgResult result{PQgetResult(m_conn.get())}) {
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        cancelled = cancelled || (state && std::string_view(state) == "57014");
        if (PQstatus(m_conn.get()) == CONNECTION_BAD)
            break;
    }
    // Then the next statement need not wait for the request (see settleCancel()).
    if (cancelled) {
        const std::lock_guard lock(m_cancelMutex);
        for (CancelRequest& request : m_cancels)
            if (request.target == m_cancel)
                request.landed = true;
    }
}

void PgSession::rollback() noexcept
{
    m_inTransaction = false;
    m_transactionPid = 0;
    m_mark.clear();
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
    settleCancel();
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        return;
    const PgResult result(PQexec(m_conn.get(), "ROLLBACK"));
}

std::shared_ptr<const PgResult> PgSession::runOncePerConnection(const std::string& sql,
                                                                const Params& params)
{
    auto key = std::make_pair(sql, params);
    if (const auto found = m_answers.find(key); found != m_answers.end())
        return found->second;
    auto answer = std::make_shared<const PgResult>(run(sql, params));
    // Asked on the connection that is now: one made again on the way counts.
    m_answers.emplace(std::move(key), answer);
    return answer;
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
        run("SELECT n.nspname, c.relname, a.attnum, a.attname, "
            "coalesce(a.attnum = ANY (i.indkey), false) FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace "
            "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
            "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary "
            "WHERE c.oid = $1::oid ORDER BY a.attnum",
            {std::to_string(table)});
    TableInfo info;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        info.schema = PQgetvalue(result.get(), r, 0);
        info.name = PQgetvalue(result.get(), r, 1);
        info.columns[std::atoi(PQgetvalue(result.get(), r, 2))] = PQgetvalue(result.get(), r, 3);
        if (PQgetvalue(result.get(), r, 4)[0] == 't')
            info.key.emplace_back(PQgetvalue(result.get(), r, 3));
    }
    return m_tables.emplace(table, std::move(info)).first->second;
}

} // namespace db::pg
