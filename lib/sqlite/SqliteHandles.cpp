/*
 * Turns SQLite's open and exec failures into db::Error, carrying the caller's `what`, SQLite's
 * words and its code, with the kind taken from that code.
 */
#include "SqliteHandles.h"

#include "DbError.h"
#include "ResultCodes.h"

namespace db {

SqliteHandle openSqlite(const std::string& path, int flags, const std::string& what)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    // Wrapped before the check: SQLite can return a handle even when the open fails, and the
    // wrapper closes it when the throw leaves.
    SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        throw Error(what + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)), rc, kindOf(rc));
    return db;
}

void executeSql(sqlite3* db, const std::string& sql, const std::string& what)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string words = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(what + ": " + words, rc, kindOf(rc));
    }
}

} // namespace db
