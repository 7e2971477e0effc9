#pragma once

#include <string>

struct sqlite3;

namespace db::access {

// Reads tblProducts of a genuine Access file (.accdb or .mdb) into a new
// in-memory SQLite database with the program's schema, and returns that
// connection, owned by the caller (close it with sqlite3_close_v2).  The Access
// file is only read, never written or locked for writing.  Throws db::Error
// with a message that says what to do when the file cannot be read.
sqlite3* openAccessCopy(const std::string& path);

// Why changes are refused on such a copy, naming the way to convert the file.
std::string accessReadOnlyMessage(const std::string& path);

} // namespace db::access
