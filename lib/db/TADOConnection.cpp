#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DataFileKind.h"
#include "DbError.h"
#include "IntegrityCheck.h"
#include "ResultCodes.h"
#include "Statement.h"
#include "TADOQuery.h"
#include "Text.h"
#include "access/AccessCopy.h"

#include <algorithm>
#include <sqlite3.h>
#include <unistd.h>

namespace db {

namespace {

// Long enough for another program to finish an ordinary write, short enough
// that the user is told soon why nothing happens.
constexpr int BusyTimeoutMs = 5000;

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
    Close();
    m_connectionString = connectionString;
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    const std::string provider = connectionStringValue(m_connectionString, "Provider").value_or("");
    if (!equalNoCase(provider, Provider))
        throw Error("The database provider \"" + provider + "\" is not available; use " + Provider);
    const std::string path = connectionStringValue(m_connectionString, "Data Source").value_or("");
    if (path.empty())
        throw Error("The connection string names no data file (Data Source)");
    if (checkDataFile(path) == DataFileKind::Access) {
        openAccessFile(path);
        return;
    }

    const bool writable = ::access(path.c_str(), W_OK) == 0;
    sqlite3* raw = nullptr;
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK)
        throw Error(describeFailure(rc, raw, path), rc);

    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, BusyTimeoutMs);
    // The statements are sent as written, with double-quoted text literals.
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 1, nullptr), raw);
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr), raw);
    // Statements may change rows but never the file's structure.
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr), raw);
    if (writable) {
        // WAL could not even be read from a read-only folder; FULL makes every
        // acknowledged change survive a power loss.
        execute(raw, "PRAGMA journal_mode=DELETE");
        execute(raw, "PRAGMA synchronous=FULL");
    }
    // Another program's database would open and then fail at every command
    // with the engine's words only, which do not name the file.
    Statement products(raw, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = "
                            "'tblProducts' COLLATE NOCASE");
    if (!products.step())
        throw Error("The file " + quoted(path) +
                    " is a database of another program: it holds no products table "
                    "(tblProducts)");

    // A damaged page met on the way to the first rows fails that statement
    // at once; the rest of the file is checked in the background.
    auto integrityCheck = std::make_unique<IntegrityCheck>(path, m_onDamage);
    sqlite3_commit_hook(raw, refuseWhenDamaged, integrityCheck.get());

    m_integrityCheck = std::move(integrityCheck);
    m_db = std::move(db);
    m_dataFile = path;
    m_readOnly = !writable || sqlite3_db_readonly(raw, "main") == 1;
    m_writeRefusal.clear();
}

std::string TADOConnection::WriteRefusal() const
{
    if (m_writeRefusal.empty() && m_integrityCheck)
        return m_integrityCheck->failure();
    return m_writeRefusal;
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

void TADOConnection::openAccessFile(const std::string& path)
{
    std::unique_ptr<sqlite3, Closer> db(access::openAccessCopy(path));
    sqlite3_extended_result_codes(db.get(), 1);
    check(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 1, nullptr), db.get());
    // The copy must not look changeable: nothing would reach the Access file.
    execute(db.get(), "PRAGMA query_only=1");
    m_db = std::move(db);
    m_dataFile = path;
    m_readOnly = true;
    m_writeRefusal = access::accessReadOnlyMessage(path);
}

void TADOConnection::Close() noexcept
{
    if (!m_db)
        return;
    for (TADOQuery* query : m_queries)
        query->connectionClosing();
    m_db.reset();
    m_integrityCheck.reset();
    m_readOnly = false;
    m_writeRefusal.clear();
}

void TADOConnection::endOpenTransaction()
{
    if (m_db && !sqlite3_get_autocommit(m_db.get()))
        execute(m_db.get(), "ROLLBACK");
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
