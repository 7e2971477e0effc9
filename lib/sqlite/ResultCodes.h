#pragma once

#include <string>

struct sqlite3;

namespace db {

// Turns a failed SQLite call into a message naming what went wrong and, where a
// file is at fault, which file.  `db` may be null (a failed open).  That the
// file cannot be written is left in the engine's words (ErrorKind::ReadOnly):
// why, and what to do about it, the data layer knows.
std::string describeFailure(int code, sqlite3* db, const std::string& dataFile);

// Throws db::Error when `code` is not SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
void check(int code, sqlite3* db);

class Error;
enum class ErrorKind;

// What an (extended) result code means to the layers above.
ErrorKind kindOf(int code);

// The error for a failed call on `db`, read before anything else touches the connection.
Error failure(int code, sqlite3* db);

[[noreturn]] void fail(int code, sqlite3* db);

} // namespace db
