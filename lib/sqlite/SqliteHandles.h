#pragma once

#include <memory>
#include <sqlite3.h>
#include <string>

namespace db {

// The one owner of a connection handle.
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// The one way the program opens a database: with extended result codes, never
// creating it unless `flags` say so.  Throws db::Error with `what` and SQLite's
// words, and SQLite's code, on failure.
SqliteHandle openSqlite(const std::string& path, int flags, const std::string& what);
// Runs SQL without rows; throws db::Error with `what` and SQLite's words on failure.
void executeSql(sqlite3* db, const std::string& sql, const std::string& what);

} // namespace db
