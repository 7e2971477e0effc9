#pragma once

#include "SqliteConnection.h"

#include <memory>
#include <string>

namespace db::access {

// Reads tblProducts of a genuine Access file (.accdb or .mdb) into a new
// in-memory SQLite database with the program's schema, and returns a
// connection to it that refuses every change.  The Access file is only read,
// never written or locked for writing.  Throws db::Error with a message that
// says what to do when the file cannot be read.
std::unique_ptr<SqliteConnection> openAccessCopy(const std::string& path);

// Why changes are refused on such a copy, naming the way to convert the file.
std::string accessReadOnlyMessage(const std::string& path);

} // namespace db::access
