#pragma once

#include <memory>
#include <sqlite3.h>
#include <string>

namespace db::access {

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens a database; throws db::Error with `what` and SQLite's words on failure.
SqliteHandle openSqlite(const std::string& path, int flags, const std::string& what);
// Runs SQL without rows; throws db::Error with `what` and SQLite's words on failure.
void executeSql(sqlite3* db, const std::string& sql, const std::string& what);
StatementHandle prepareSql(sqlite3* db, const std::string& sql, const std::string& what);

} // namespace db::access
