#include "SqliteConnection.h"

#include "DbError.h"
#include "ResultCodes.h"
#include "SqliteStatement.h"
#include "SqliteTableWriter.h"
#include "Statement.h"
#include "TableKey.h"

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two tries for a lock.  Short, so that a lock let go is
// taken soon and a shown wait keeps the window responsive.
constexpr std::chrono::milliseconds RetryPause{20};
// While a long statement is shown, how much of its work goes between two
// turns of the window's event loop.
constexpr std::chrono::milliseconds AskEvery{40};

std::chrono::milliseconds since(Clock::time_point start, Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

} // namespace

// Holds back interrupt() and the wait's Cancel from COMMIT and ROLLBACK while
// it lives.  A COMMIT that SQLite reports interrupted may already have
// committed (its progress handler is called once more after the commit), and
// a ROLLBACK stopped would leave the transaction open.  Their waits for a lock
// still end on a cancel, through the busy handler, with the transaction open.
class SqliteConnection::Unstoppable {
public:
    explicit Unstoppable(SqliteConnection& connection)
        : m_connection(connection)
        , m_wasFinishing(connection.m_finishing)
    {
        const std::lock_guard lock(m_connection.m_interruptLock);
        m_wasStoppable = m_connection.m_stoppable;
        m_connection.m_stoppable = false;
        m_connection.m_finishing = true;
    }
    ~Unstoppable()
    {
        const std::lock_guard lock(m_connection.m_interruptLock);
        m_connection.m_stoppable = m_wasStoppable;
        m_connection.m_finishing = m_wasFinishing;
    }
    Unstoppable(const Unstoppable&) = delete;
    Unstoppable& operator=(const Unstoppable&) = delete;

private:
    SqliteConnection& m_connection;
    bool m_wasFinishing;
    bool m_wasStoppable = false;
};

SqliteConnection::CallScope::CallScope(SqliteConnection& connection)
    : m_connection(connection)
{
    const std::lock_guard lock(m_connection.m_interruptLock);
    ++m_connection.m_call;
    m_connection.m_cancelled = false;
    m_connection.m_interrupted = false;
    m_connection.m_inCall = true;
    m_connection.m_stoppable = true;
}

SqliteConnection::CallScope::~CallScope()
{
    const std::lock_guard lock(m_connection.m_interruptLock);
    m_connection.m_inCall = false;
    m_connection.m_stoppable = false;
}

std::string cancelledMessage(bool changesData)
{
    return changesData ? "The statement was cancelled before it finished, so nothing of it was "
                         "saved"
                       : "The statement was cancelled before it finished";
}

SqliteConnection::SqliteConnection(SqliteHandle db, std::string where)
    : m_db(std::move(db))
    , m_where(std::move(where))
{
    sqlite3_busy_handler(m_db.get(), &SqliteConnection::busyHandler, this);
}

SqliteConnection::~SqliteConnection()
{
    // The cached statements go before the handle (declared after it), which
    // then closes at once.
    m_begin.reset();
    m_commit.reset();
    m_rollback.reset();
}

bool SqliteConnection::readOnly() const
{
    return sqlite3_db_readonly(m_db.get(), "main") == 1;
}

std::unique_ptr<EngineStatement> SqliteConnection::prepare(std::string_view sql)
{
    // A call of its own: compiling may step the progress handler too.
    return call(false, [&] { return std::make_unique<SqliteStatement>(*this, sql); });
}

const std::vector<std::string>& SqliteConnection::tableKey(const std::string& database,
                                                           const std::string& table)
{
    const auto name = std::make_pair(database, table);
    if (const auto found = m_tableKeys.find(name); found != m_tableKeys.end())
        return found->second;
    std::vector<std::string> key =
        call(false, [&] { return db::tableKey(handle(), database, table); });
    return m_tableKeys.emplace(name, std::move(key)).first->second;
}

const SqliteConnection::KeyedText* SqliteConnection::keyedText(std::string_view sql) const
{
    const auto found = m_keyedTexts.find(sql);
    return found == m_keyedTexts.end() ? nullptr : &found->second;
}

void SqliteConnection::keepKeyedText(std::string_view sql, KeyedText keyed)
{
    // The program runs a few texts again and again; any others are let go.
    constexpr size_t Kept = 64;
    if (m_keyedTexts.size() >= Kept)
        m_keyedTexts.clear();
    m_keyedTexts.insert_or_assign(std::string(sql), std::move(keyed));
}

std::unique_ptr<TableWriter> SqliteConnection::tableWriter(const std::string& table,
                                                           std::vector<std::string> columns)
{
    return std::make_unique<SqliteTableWriter>(*this, table, std::move(columns));
}

void SqliteConnection::run(std::unique_ptr<Statement>& statement, const char* sql)
{
    if (!statement)
        statement = std::make_unique<Statement>(m_db.get(), sql);
    statement->reset();
    while (statement->step()) {
    }
    statement->reset();
}

void SqliteConnection::begin()
{
    call(true, [&] {
        // Prepared while memory is there: out of memory, a ROLLBACK that must
        // first be compiled fails too and would leave the transaction open.
        if (!m_rollback)
            m_rollback = std::make_unique<Statement>(m_db.get(), "ROLLBACK");
        run(m_begin, "BEGIN IMMEDIATE");
    });
}

void SqliteConnection::commit()
{
    call(true, [&] {
        const Unstoppable unstoppable(*this);
        run(m_commit, "COMMIT");
    });
}

void SqliteConnection::rollback() noexcept
{
    if (!inTransaction())
        return;
    const Unstoppable unstoppable(*this);
    if (m_rollback) {
        sqlite3_step(m_rollback->handle());
        m_rollback->reset();
    } else {
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

bool SqliteConnection::inTransaction() const
{
    return !sqlite3_get_autocommit(m_db.get());
}

void SqliteConnection::interrupt() noexcept
{
    // Between calls, or while a transaction is finished, the interrupt is only
    // noted: the busy handler reads it, and the next call forgets it.
    const std::lock_guard lock(m_interruptLock);
    m_interrupted = true;
    if (m_stoppable)
        sqlite3_interrupt(m_db.get());
}

void SqliteConnection::setWait(StatementWait* wait)
{
    m_wait = wait;
    // Without anyone to show it, a long statement needs no look at the clock.
    if (wait)
        sqlite3_progress_handler(m_db.get(), ProgressSteps, &SqliteConnection::progressHandler,
                                 this);
    else
        sqlite3_progress_handler(m_db.get(), 0, nullptr, nullptr);
}

void SqliteConnection::refuseCommitsWhen(std::function<bool()> refuse)
{
    m_refuseCommit = std::move(refuse);
    sqlite3_commit_hook(m_db.get(), m_refuseCommit ? &SqliteConnection::commitHook : nullptr, this);
}

void SqliteConnection::askOwnReadersFirst(std::function<bool()> stepAside)
{
    m_stepAside = std::move(stepAside);
}

void SqliteConnection::rethrowIfCancelled(const Error& failure, bool changesData) const
{
    if (m_cancelled || failure.kind() == ErrorKind::Cancelled)
        throw Error(cancelledMessage(changesData), failure.code(), ErrorKind::Cancelled);
}

Error SqliteConnection::stepFailure(int code, bool changesData) const
{
    // A wait the user gave up fails with SQLITE_BUSY, whose message would
    // blame another program.
    if (m_cancelled || kindOf(code) == ErrorKind::Cancelled)
        return Error(cancelledMessage(changesData), code, ErrorKind::Cancelled);
    return failure(code, m_db.get());
}

bool SqliteConnection::keepWaiting(WaitCause cause, std::chrono::milliseconds waited) noexcept
{
    m_asking = true;
    bool keep = false;
    try {
        keep = m_wait->keepWaiting(cause, m_where, waited);
    } catch (...) {
        // Nothing may unwind through the engine: a failed wait is a given-up wait.
    }
    m_asking = false;
    if (!keep)
        m_cancelled = true;
    return keep;
}

// Waits up to BusyTimeout for the lock, and past ShowAfter lets the wait show
// it.  Returning 0 gives up, and the statement fails with SQLITE_BUSY.
int SqliteConnection::busyHandler(void* connection, int attempt)
{
    auto& self = *static_cast<SqliteConnection*>(connection);
    const auto now = Clock::now();
    if (attempt == 0)
        self.m_busyStarted = now;
    const auto waited = since(self.m_busyStarted, now);
    if (self.m_interrupted)
        self.m_cancelled = true;
    if (waited >= BusyTimeout || self.m_cancelled)
        return 0;
    if (self.m_stepAside && self.stepAside())
        return 1;
    if (!self.m_wait || waited < StatementWait::ShowAfter || self.m_asking) {
        sqlite3_sleep(static_cast<int>(RetryPause.count()));
        return 1;
    }
    return self.keepWaiting(WaitCause::OtherProgram, waited) ? 1 : 0;
}

// Called every ProgressSteps steps of a running statement, and once more as
// a step returns; the first call of each call of ours starts its clock.
// Returning non-zero stops the statement with SQLITE_INTERRUPT, which rolls
// back what it changed, unless its transaction has already committed: the
// last call comes after that, so a statement that commits by itself runs in a
// transaction of ours, and COMMIT is never stopped here.
int SqliteConnection::progressHandler(void* connection)
{
    auto& self = *static_cast<SqliteConnection*>(connection);
    if (self.m_asking || self.m_finishing)
        return 0;
    const auto now = Clock::now();
    if (self.m_seenCall != self.m_call) {
        self.m_seenCall = self.m_call;
        self.m_callStarted = now;
        self.m_nextAsk = now + StatementWait::ShowAfter;
        return 0;
    }
    if (now < self.m_nextAsk)
        return 0;
    self.m_nextAsk = now + AskEvery;
    return self.keepWaiting(WaitCause::LongStatement, since(self.m_callStarted, now)) ? 0 : 1;
}

int SqliteConnection::commitHook(void* connection)
{
    const auto& self = *static_cast<const SqliteConnection*>(connection);
    // Nothing may unwind through the engine: a question that fails refuses the commit.
    try {
        return self.m_refuseCommit() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

bool SqliteConnection::stepAside() noexcept
{
    // Nothing may unwind through the engine: a reader that cannot be asked is
    // waited for like another program's.
    try {
        return m_stepAside();
    } catch (...) {
        return false;
    }
}

} // namespace db
