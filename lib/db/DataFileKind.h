#pragma once

#include <string>

namespace db {

enum class DataFileKind { Missing, NotARegularFile, Unreadable, Empty, Sqlite, Access, Other };

// Looks at the file's first bytes only, before any SQLite connection touches it:
// closing a second descriptor on a file that a connection holds locks on would
// cancel those locks.
DataFileKind sniffDataFile(const std::string& path);

} // namespace db
