#pragma once

#include "SqliteConnection.h"

#include <memory>
#include <string>

namespace db {

class StatementWait;

// Opens the SQLite database at `path` as the program works on it: never
// created, read-write or read-only as `writable` says, extended result codes,
// double-quoted text literals in statements (as the Access engine reads them)
// but not in the structure, no change to the structure by any statement
// (DEFENSIVE and the statement guard), and a sync level at which a change
// reported saved is saved.  `wait` is told of waits from the first statement
// on, the set-up's own included.  Throws db::Error naming the file.
std::unique_ptr<SqliteConnection> openSqliteSession(const std::string& path, bool writable,
                                                    StatementWait* wait);

// Takes over a database the program made itself in memory (the copy of an
// Access file) as a connection that refuses every change; `where` names what
// it is a copy of.
std::unique_ptr<SqliteConnection> readOnlySqliteSession(SqliteHandle db, const std::string& where);

} // namespace db
