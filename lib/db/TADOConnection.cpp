#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DataFile.h"
#include "DbError.h"
#include "IntegrityCheck.h"
#include "LockWait.h"
#include "ResultCodes.h"
#include "Statement.h"
#include "StatementGuard.h"
#include "TADOQuery.h"
#include "Text.h"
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
    return m_db && m_file && !m_file->changedSince().empty();
}

void TADOConnection::requireSameFile() const
{
    if (!m_db || !m_file)
        return;
    const std::string change = m_file->changedSince();
    if (change.empty())
        return;
    throw Error("The data file " + quoted(m_file->path()) + " " + change +
                " since these rows were read, so the change was not saved. Run the command "
                "again to see the file now at that place");
}

Error TADOConnection::explained(const Error& failure) const
{
    return m_file ? m_file->explained(failure, m_readOnly) : failure;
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
    std::string path = connectionStringValue(m_connectionString, "Data Source").value_or("");
    if (path.empty())
        throw Error("The connection string names no data file (Data Source)");
    // A bare name would be looked for wherever the program was started from,
    // and might find, and change, some other file of that name.
    if (path.front() != '/')
        throw Error("The data file " + quoted(path) +
                    " is named without its folder, so it is not opened: the program connects "
                    "only to the data file beside it");
    auto file = std::make_unique<DataFile>(path);
    switch (file->kind()) {
    case DataFile::Kind::Sqlite:
        break;
    case DataFile::Kind::Access:
        openAccessFile(std::move(file));
        return;
    case DataFile::Kind::Link:
        throw Error("The data file " + quoted(file->realPath()) +
                    " holds a link to a products table on a database server (tblProducts_link), "
                    "and this program reaches no database server");
    case DataFile::Kind::Other:
        throw Error("The file " + quoted(file->realPath()) + " is not a database");
    }
    // Opened where the link leads, so that every message of the engine names
    // the file to fix, and its journal is kept beside it.
    path = file->realPath();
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
        Statement products(raw, "SELECT type FROM sqlite_schema WHERE name = 'tblProducts' "
                                "COLLATE NOCASE AND type IN ('table', 'view') ORDER BY type");
        if (!products.step())
            throw Error("The file " + quoted(path) +
                        " is a database of another program: it holds no products table "
                        "(tblProducts)");
        // Rows shown from a view could not be changed, and its query is not ours.
        if (products.columnValue(0) != Value(std::string("table")))
            throw Error("The file " + quoted(path) +
                        " holds a view named tblProducts, not the products table itself. Put "
                        "the products database there and try again");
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
    m_readOnly = !writable || sqlite3_db_readonly(raw, "main") == 1;
    m_writeRefusal.clear();
    m_editRefusal = file->whyNotWritable(m_readOnly);
    m_file = std::move(file);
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

void TADOConnection::openAccessFile(std::unique_ptr<DataFile> file)
{
    const std::string path = file->realPath();
    std::unique_ptr<sqlite3, Closer> db(access::openAccessCopy(path));
    sqlite3_extended_result_codes(db.get(), 1);
    check(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 1, nullptr), db.get());
    // The copy must not look changeable: nothing would reach the Access file.
    execute(db.get(), "PRAGMA query_only=1");
    guardStatements(db.get());
    m_db = std::move(db);
    m_dataFile = path;
    m_file = std::move(file);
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
    m_file.reset();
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
