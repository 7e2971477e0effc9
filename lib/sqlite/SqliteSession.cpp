#include "SqliteSession.h"

#include "DbError.h"
#include "ResultCodes.h"
#include "Statement.h"
#include "StatementGuard.h"

#include <sqlite3.h>

namespace db {

namespace {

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

} // namespace

std::unique_ptr<SqliteConnection> openSqliteSession(const std::string& path, bool writable,
                                                    StatementWait* wait)
{
    const int flags =
        (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    SqliteHandle db;
    try {
        db = openSqlite(path, flags, "The data file cannot be opened");
    } catch (const Error& e) {
        // The data file's own message, which names it and says what to do.
        throw Error(describeFailure(e.code(), nullptr, path), e.code(), e.kind());
    }
    sqlite3* raw = db.get(); // with extended result codes, as openSqlite opens every handle
    // The statements are sent as written, with double-quoted text literals.
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 1, nullptr), raw);
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr), raw);
    // Statements may change rows but never the file's structure.
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr), raw);
    auto connection = std::make_unique<SqliteConnection>(std::move(db), path);
    connection->setWait(wait);
    // Reads the file, so it may wait for another program.
    connection->call(false, [raw] { makeChangesDurable(raw); });
    // Last: the settings above are statements the guard refuses.
    guardStatements(raw);
    return connection;
}

std::unique_ptr<SqliteConnection> readOnlySqliteSession(SqliteHandle db, const std::string& where)
{
    sqlite3* raw = db.get();
    sqlite3_extended_result_codes(raw, 1);
    check(sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 1, nullptr), raw);
    // The copy must not look changeable: nothing would reach the original.
    execute(raw, "PRAGMA query_only=1");
    guardStatements(raw);
    return std::make_unique<SqliteConnection>(std::move(db), where);
}

} // namespace db
