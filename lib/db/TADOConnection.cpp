#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DataFile.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "IntegrityCheck.h"
#include "LinkedTable.h"
#include "SqliteSession.h"
#include "Statement.h"
#include "TADOQuery.h"
#include "Text.h"
#include "access/AccessCopy.h"

#include <algorithm>
#include <sqlite3.h>
#include <unistd.h>

namespace db {

namespace {

constexpr const char* CancelCameTooLate =
    "Cancel came too late: the change had already finished and was saved.";

// A write-ahead-log file keeps its log and shared index beside it; in a folder
// that cannot be written they cannot be made, and the engine says only that
// it cannot open the file.
void rethrowForWriteAheadLog(const Error& e, const DataFile& file)
{
    const int primary = e.code() & 0xff;
    if ((primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) || !file.writeAheadLog() ||
        ::access(file.folder().c_str(), W_OK) == 0)
        return;
    throw Error("The data file " + quoted(file.realPath()) +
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
    return m_engine && m_file && !m_file->changedSince().empty();
}

void TADOConnection::requireSameFile() const
{
    if (!m_engine || !m_file)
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
    // A server's refusal is about the table there, not about the link file.
    if (!m_file || m_file->kind() == DataFile::Kind::Link)
        return failure;
    return m_file->explained(failure, m_readOnly);
}

void TADOConnection::Open()
{
    // Rows of a file that is no longer at the path must be neither shown nor
    // changed.  A file found damaged and written over in place since (a
    // backup copied back) is opened and checked afresh.
    if (FileReplaced() || (m_integrityCheck && m_integrityCheck->rewrittenSinceFailure()))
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
        openSqliteFile(std::move(file));
        return;
    case DataFile::Kind::Access:
        openAccessFile(std::move(file));
        return;
    case DataFile::Kind::Link:
        openLink(std::move(file));
        return;
    case DataFile::Kind::Other:
        break;
    }
    throw Error("The file " + quoted(file->realPath()) + " is not a database");
}

void TADOConnection::openSqliteFile(std::unique_ptr<DataFile> file)
{
    // Opened where the link leads, so that every message of the engine names
    // the file to fix, and its journal is kept beside it.
    const std::string path = file->realPath();
    const bool writable = ::access(path.c_str(), W_OK) == 0;
    m_dataFile = path; // named by a shown wait, which may come before the open is done
    std::unique_ptr<SqliteConnection> engine;
    try {
        engine = openSqliteSession(path, writable, m_wait ? this : nullptr);
        // Another program's database would open and then fail at every command
        // with the engine's words only, which do not name the file.
        // A wait for the file that the user gives up is the call's cancel, no
        // fault of the file.
        engine->call(false, [&] {
            Statement products(engine->handle(),
                               "SELECT type FROM sqlite_schema WHERE name = 'tblProducts' "
                               "COLLATE NOCASE AND type IN ('table', 'view') ORDER BY type");
            if (!products.step())
                throw Error("The file " + quoted(path) +
                            " is a database of another program: it holds no products table "
                            "(tblProducts)");
            // Rows shown from a view could not be changed, and its query is not ours.
            if (products.columnValue(0) != Value(std::string("table")))
                throw Error("The file " + quoted(path) +
                            " holds a view named tblProducts, not the products table itself. "
                            "Put the products database there and try again");
        });
    } catch (const Error& e) {
        rethrowForWriteAheadLog(e, *file);
        throw;
    }

    // A damaged page met on the way to the first rows fails that statement
    // at once; the rest of the file is checked in the background.
    auto integrityCheck = std::make_unique<IntegrityCheck>(path, m_onDamage);
    engine->refuseCommitsWhen([check = integrityCheck.get()] { return check->failed(); });
    // The program's own check of the file lets go at once: only a lock still
    // held then is another program's.
    engine->askOwnReadersFirst([check = integrityCheck.get()] { return check->stepAside(); });

    m_integrityCheck = std::move(integrityCheck);
    m_readOnly = !writable || engine->readOnly();
    m_linked = false;
    m_engine = std::move(engine);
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
    // The server's answer may change while the link is open (a standby
    // promoted, a reconnection to another server): asked of it each time.
    if (m_linked && m_engine)
        return linkedTableWriteRefusal(*m_engine);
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

bool TADOConnection::integrityCheckReading() const
{
    return m_integrityCheck && m_integrityCheck->reading();
}

void TADOConnection::openAccessFile(std::unique_ptr<DataFile> file)
{
    const std::string path = file->realPath();
    m_engine = access::openAccessCopy(path);
    m_engine->setWait(m_wait ? this : nullptr);
    m_dataFile = path;
    m_file = std::move(file);
    m_readOnly = true;
    m_linked = false;
    m_writeRefusal = access::accessReadOnlyMessage(path);
    m_editRefusal = m_writeRefusal;
}

void TADOConnection::openLink(std::unique_ptr<DataFile> file)
{
    const std::string path = file->realPath();
    m_dataFile = path;
    std::unique_ptr<EngineConnection> engine = openLinkedTable(path, m_wait ? this : nullptr);
    m_readOnly = false;
    m_writeRefusal.clear();
    // The server, not the link file, decides what this role may change; asked
    // now, so that a server that cannot say is told at Open.
    m_editRefusal = linkedTableWriteRefusal(*engine);
    m_linked = true;
    m_engine = std::move(engine);
    m_file = std::move(file);
}

void TADOConnection::Close() noexcept
{
    if (!m_engine)
        return;
    for (TADOQuery* query : m_queries)
        query->connectionClosing();
    m_engine.reset();
    m_file.reset();
    m_integrityCheck.reset();
    m_readOnly = false;
    m_linked = false;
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
                                 std::chrono::milliseconds waited) noexcept
{
    if (!m_wait)
        return true;
    // Called from inside the engine (SQLite's busy and progress handlers,
    // the server engine's wait for a result): nothing may unwind through it, so a wait
    // that fails is a wait given up, and the statement fails as cancelled.
    m_waiting = true;
    bool keep = false;
    try {
        keep = m_wait->keepWaiting(cause, where, waited);
    } catch (...) {
    }
    m_waiting = false;
    if (m_changing) {
        m_changeWaited = true;
        m_changeCancelled = m_changeCancelled || !keep;
    }
    return keep;
}

void TADOConnection::changeBegins() noexcept
{
    m_changing = true;
    m_changeWaited = false;
    m_changeCancelled = false;
}

void TADOConnection::changeEnds(bool saved) noexcept
{
    m_changing = false;
    if (!m_wait || !m_changeWaited)
        return;
    // The engine may finish (a COMMIT, the last rows) without asking the wait
    // again, and a Cancel given meanwhile stops nothing: it must not go unsaid.
    m_waiting = true;
    try {
        const bool cancelledAtTheEnd = m_wait->changeEnded();
        if (saved && (m_changeCancelled || cancelledAtTheEnd))
            m_wait->cancelCameTooLate(CancelCameTooLate);
    } catch (...) {
        // The change is over either way; what cannot be shown is not shown.
    }
    m_waiting = false;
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
