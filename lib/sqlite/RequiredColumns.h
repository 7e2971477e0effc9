#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace db {

// The columns of a table that a new row must be given: NOT NULL without a
// default.  An INTEGER PRIMARY KEY is left out, since the engine numbers it.
std::vector<std::string> requiredColumns(sqlite3* db, const std::string& database,
                                         const std::string& table);

} // namespace db
