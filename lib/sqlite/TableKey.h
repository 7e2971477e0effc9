#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace db {

// The columns that find a row of `table` again: its primary key's, in the
// order they are declared in, or where it has none "rowid" (which
// another program's VACUUM may renumber, so it never decides alone).  Empty
// when the table has neither, as a view.
std::vector<std::string> tableKey(sqlite3* db, const std::string& database,
                                  const std::string& table);

} // namespace db
