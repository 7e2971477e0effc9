#pragma once

#include <memory>
#include <sqlite3.h>
#include <string>

namespace db {

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens a database; throws db::Error with `what` and SQLite's words on failure.
SqliteHandle openSqlite(const std::string& path, int flags, const std::string& what);
// Runs SQL without rows; throws db::Error with `what` and SQLite's words on failure.
void executeSql(sqlite3* db, const std::string& sql, const std::string& what);

} // namespace db
