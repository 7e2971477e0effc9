#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DataFileKind.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "IntegrityCheck.h"
#include "SqliteSession.h"
#include "Statement.h"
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

} // namespace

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
    return m_engine && FileIdentity::of(m_dataFile) != m_identity;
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

    openSqliteFile(path);
}

void TADOConnection::openSqliteFile(const std::string& path)
{
    std::optional<FileIdentity> identity = FileIdentity::of(path);
    const bool writable = ::access(path.c_str(), W_OK) == 0;
    m_dataFile = path; // named by a shown wait, which may come before the open is done
    std::unique_ptr<SqliteConnection> engine;
    try {
        engine = openSqliteSession(path, writable, m_wait ? this : nullptr);
        // Another program's database would open and then fail at every command
        // with the engine's words only, which do not name the file.
        engine->startCall();
        Statement products(engine->handle(),
                           "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = "
                           "'tblProducts' COLLATE NOCASE");
        if (!products.step())
            throw Error("The file " + quoted(path) +
                        " is a database of another program: it holds no products table "
                        "(tblProducts)");
    } catch (const Error& e) {
        if (engine) // a wait for the file that the user gave up is no fault of the file
            engine->rethrowIfCancelled(e, false);
        rethrowForWriteAheadLog(e, path);
        throw;
    }

    // A damaged page met on the way to the first rows fails that statement
    // at once; the rest of the file is checked in the background.
    auto integrityCheck = std::make_unique<IntegrityCheck>(path, m_onDamage);
    engine->refuseCommitsWhen([check = integrityCheck.get()] { return check->failed(); });

    m_integrityCheck = std::move(integrityCheck);
    m_readOnly = !writable || engine->readOnly();
    m_engine = std::move(engine);
    m_dataFile = path;
    m_identity = identity;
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

void TADOConnection::openAccessFile(const std::string& path)
{
    std::optional<FileIdentity> identity = FileIdentity::of(path);
    m_engine = access::openAccessCopy(path);
    m_engine->setWait(m_wait ? this : nullptr);
    m_dataFile = path;
    m_identity = identity;
    m_readOnly = true;
    m_writeRefusal = access::accessReadOnlyMessage(path);
    m_editRefusal = m_writeRefusal;
}

void TADOConnection::Close() noexcept
{
    if (!m_engine)
        return;
    for (TADOQuery* query : m_queries)
        query->connectionClosing();
    m_engine.reset();
    m_identity.reset();
    m_integrityCheck.reset();
    m_readOnly = false;
    m_writeRefusal.clear();
    m_editRefusal.clear();
}

void TADOConnection::endOpenTransaction()
{
    if (m_engine && m_engine->inTransaction())
        m_engine->rollback();
}

void TADOConnection::setWait(StatementWait* wait)
{
    m_wait = wait;
    // Without anyone to tell, the engine need not look at the clock.
    if (m_engine)
        m_engine->setWait(wait ? this : nullptr);
}

bool TADOConnection::keepWaiting(WaitCause cause, const std::string& where,
                                 std::chrono::milliseconds waited)
{
    if (!m_wait)
        return true;
    m_waiting = true;
    bool keep = false;
    try {
        keep = m_wait->keepWaiting(cause, where, waited);
    } catch (...) {
        m_waiting = false;
        throw;
    }
    m_waiting = false;
    return keep;
}

void TADOConnection::requireIdle() const
{
    if (m_waiting)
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
