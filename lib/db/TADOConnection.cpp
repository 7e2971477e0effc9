#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DataFileKind.h"
#include "DbError.h"
#include "IntegrityCheck.h"
#include "LockWait.h"
#include "ResultCodes.h"
#include "Statement.h"
#include "StatementGuard.h"
#include "TADOQuery.h"
#include "Text.h"
#include "WriteAccess.h"
#include "access/AccessCopy.h"

#include <algorithm>
#include <fstream>
#include <sqlite3.h>
#include <unistd.h>

namespace db {

namespace {

// The pause between two tries for a lock.  Short, so that a lock let go is
// taken soon and a shown wait keeps the window responsive.
constexpr std::chrono::milliseconds RetryPause{20};

// Returns the kind of a file that can be opened; throws for every other.
DataFileKind checkDataFile(const std::string& path)
{
    const DataFileKind kind = sniffDataFile(path);
    switch (kind) {
    case DataFileKind::Sqlite:
    case DataFileKind::Access:
        return kind;
    case DataFileKind::Missing:
        throw Error("The data file " + quoted(path) +
                    " does not exist. Put the products database there under that name and try "
                    "again");
    case DataFileKind::NotARegularFile:
        throw Error("The data file " + quoted(path) + " is not a file (it is a folder or device)");
    case DataFileKind::Unreadable:
        throw Error("The data file " + quoted(path) +
                    " cannot be read: permission denied. Allow reading it and try again");
    case DataFileKind::Empty:
        throw Error("The data file " + quoted(path) + " is empty: it holds no database");
    case DataFileKind::Other:
        break;
    }
    throw Error("The file " + quoted(path) + " is not a database");
}

// The file's own journal mode is kept: a write-ahead-log file converted here
// would change under another program that has it open, and could not even be
// opened while that program holds it.  The sync level is the one at which a
// change reported saved survives a power loss in that mode: with a rollback
// journal the commit is the journal's removal, which only EXTRA syncs to the
// folder; with a write-ahead log FULL syncs the log at every commit.
void makeChangesDurable(sqlite3* db)
{
    Statement mode(db, "PRAGMA journal_mode");
    const bool wal = mode.step() && mode.columnValue(0) == Value(std::string("wal"));
    mode.reset();
    execute(db, wal ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=EXTRA");
}

bool inWriteAheadLogMode(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char header[20] = {};
    file.read(header, sizeof header);
    // Bytes 18 and 19 of the header: 2 means the file uses a write-ahead log.
    return file.gcount() == sizeof header && header[18] == 2 && header[19] == 2;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A write-ahead-log file keeps its log and shared index beside it; in a folder
// that cannot be written they cannot be made, and the engine says only that
// it cannot open the file.
void rethrowForWriteAheadLog(const Error& e, const std::string& path)
{
    const int primary = e.code() & 0xff;
    if ((primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) || !inWriteAheadLogMode(path) ||
        ::access(folderOf(path).c_str(), W_OK) == 0)
        return;
    throw Error("The data file " + quoted(path) +
                    " uses a write-ahead log, which is kept in files beside it, but its folder "
                    "is read-only, so the file cannot even be read. Allow writing to the folder "
                    "and try again",
                e.code());
}

// Turns every commit into a rollback once the file is known to be damaged,
// so that no change is saved to it, whichever statement makes it.
int refuseWhenDamaged(void* check)
{
    return static_cast<const IntegrityCheck*>(check)->failed() ? 1 : 0;
}

} // namespace

void TADOConnection::Closer::operator()(sqlite3* db) const noexcept
{
    sqlite3_close_v2(db);
}

TADOConnection::TADOConnection()
    : m_connectionString(std::string("Provider=") + Provider +
                         ";Data Source=computerdb.accdb;Persist Security Info=False")
{
}

TADOConnection::~TADOConnection()
{
    Close();
}

void TADOConnection::setConnectionString(const std::string& connectionString)
{
    if (connectionString == m_connectionString)
        return;
    requireIdle();
    Close();
    m_connectionString = connectionString;
}

bool TADOConnection::FileReplaced() const
{
    return m_db && FileIdentity::of(m_dataFile) != m_identity;
}

void TADOConnection::requireSameFile() const
{
    if (!FileReplaced())
        return;
    const bool gone = !FileIdentity::of(m_dataFile);
    throw Error("The data file " + quoted(m_dataFile) +
                (gone ? " has been moved or deleted" : " has been replaced by another file") +
                " since these rows were read, so the change was not saved. Run the command "
                "again to see the file now at that place");
}

void TADOConnection::Open()
{
    // Rows of a file that is no longer at the path must be neither shown nor changed.
    if (FileReplaced())
        Close();
    if (Connected())
        return;
    requireIdle();
    const std::string provider = connectionStringValue(m_connectionString, "Provider").value_or("");
    if (!equalNoCase(provider, Provider))
        throw Error("The database provider \"" + provider + "\" is not available; use " + Provider);
    const std::string path = connectionStringValue(m_connectionString, "Data Source").value_or("");
    if (path.empty())
        throw Error("The connection string names no data file (Data Source)");
    // A bare name would be looked for wherever the program was started from,
    // and might find, and change, some other file of that name.
    if (path.front() != '/')
        throw Error("The data file " + quoted(path) +
                    " is named without its folder, so it is not opened: the program connects "
                    "only to the data file beside it");
    if (checkDataFile(path) == DataFileKind::Access) {
        openAccessFile(path);
        return;
    }

    std::optional<FileIdentity> identity = FileIdentity::of(path);
    const bool writable = ::access(path.c_str(), W_OK) == 0;
    sqlite3* raw = nullptr;
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK)
        throw Error(describeFailure(rc, raw, path), rc);
    m_dataFile = path; // named by a shown wait, which may come before the open is done

    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_handler(raw, &TADOConnection::busyHandler, this);
    // The statements are sent as written, with double-quoted text literals.
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 1, nullptr), raw);
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr), raw);
    // Statements may change rows but never the file's structure.
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr), raw);
    try {
        makeChangesDurable(raw);
        // Another program's database would open and then fail at every command
        // with the engine's words only, which do not name the file.
        Statement products(raw, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = "
                                "'tblProducts' COLLATE NOCASE");
        if (!products.step())
            throw Error("The file " + quoted(path) +
                        " is a database of another program: it holds no products table "
                        "(tblProducts)");
    } catch (const Error& e) {
        rethrowForWriteAheadLog(e, path);
        throw;
    }

    guardStatements(raw);
    // A damaged page met on the way to the first rows fails that statement
    // at once; the rest of the file is checked in the background.
    auto integrityCheck = std::make_unique<IntegrityCheck>(path, m_onDamage);
    sqlite3_commit_hook(raw, refuseWhenDamaged, integrityCheck.get());

    m_integrityCheck = std::move(integrityCheck);
    m_db = std::move(db);
    m_dataFile = path;
    m_identity = identity;
    m_readOnly = !writable || sqlite3_db_readonly(raw, "main") == 1;
    m_writeRefusal.clear();
    m_editRefusal = whyNotWritable(path, m_readOnly);
}

std::string TADOConnection::WriteRefusal() const
{
    if (m_writeRefusal.empty() && m_integrityCheck)
        return m_integrityCheck->failure();
    return m_writeRefusal;
}

std::string TADOConnection::EditRefusal() const
{
    if (m_editRefusal.empty() && m_integrityCheck)
        return m_integrityCheck->failure();
    return m_editRefusal;
}

void TADOConnection::setDamageHandler(std::function<void(const std::string& message)> handler)
{
    m_onDamage = std::move(handler);
}

void TADOConnection::waitForIntegrityCheck() const
{
    if (m_integrityCheck)
        m_integrityCheck->wait();
}

bool TADOConnection::integrityCheckFinished() const
{
    return !m_integrityCheck || m_integrityCheck->finished();
}

void TADOConnection::openAccessFile(const std::string& path)
{
    std::optional<FileIdentity> identity = FileIdentity::of(path);
    std::unique_ptr<sqlite3, Closer> db(access::openAccessCopy(path));
    sqlite3_extended_result_codes(db.get(), 1);
    check(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 1, nullptr), db.get());
    // The copy must not look changeable: nothing would reach the Access file.
    execute(db.get(), "PRAGMA query_only=1");
    guardStatements(db.get());
    m_db = std::move(db);
    m_dataFile = path;
    m_identity = identity;
    m_readOnly = true;
    m_writeRefusal = access::accessReadOnlyMessage(path);
    m_editRefusal = m_writeRefusal;
}

void TADOConnection::Close() noexcept
{
    if (!m_db)
        return;
    for (TADOQuery* query : m_queries)
        query->connectionClosing();
    m_db.reset();
    m_identity.reset();
    m_integrityCheck.reset();
    m_readOnly = false;
    m_writeRefusal.clear();
    m_editRefusal.clear();
}

void TADOConnection::endOpenTransaction()
{
    if (m_db && !sqlite3_get_autocommit(m_db.get()))
        execute(m_db.get(), "ROLLBACK");
}

// The engine's busy handler: waits up to BusyTimeout for the lock, and after
// ShowWaitAfter lets the LockWait show it.  Returning 0 gives up, and the
// statement fails with SQLITE_BUSY.
int TADOConnection::busyHandler(void* connection, int attempt)
{
    auto& self = *static_cast<TADOConnection*>(connection);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0)
        self.m_waitStarted = now;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - self.m_waitStarted);
    if (waited >= BusyTimeout)
        return 0;
    // The program's own check of the file lets go at once: only a lock still
    // held then is another program's.
    if (self.m_integrityCheck && self.m_integrityCheck->stepAside())
        return 1;
    if (!self.m_lockWait || waited < ShowWaitAfter || self.m_waitingForLock) {
        sqlite3_sleep(static_cast<int>(RetryPause.count()));
        return 1;
    }
    self.m_waitingForLock = true;
    bool keepWaiting = false;
    try {
        keepWaiting = self.m_lockWait->keepWaiting(self.m_dataFile, waited);
    } catch (...) {
        // Nothing may unwind through the engine: a failed wait is a given-up wait.
    }
    self.m_waitingForLock = false;
    return keepWaiting ? 1 : 0;
}

void TADOConnection::requireIdle() const
{
    if (m_waitingForLock)
        throw Error("The program is still waiting for the data file " + quoted(m_dataFile) +
                    "; try again when that wait is over");
}

void TADOConnection::attach(TADOQuery* query)
{
    m_queries.push_back(query);
}

void TADOConnection::detach(TADOQuery* query) noexcept
{
    m_queries.erase(std::remove(m_queries.begin(), m_queries.end(), query), m_queries.end());
}

} // namespace db
