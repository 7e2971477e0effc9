#pragma once

#include "SqliteHandles.h"

#include <string>

namespace importer {

// Opens the SQLite database in a staged file by its descriptor, so that a
// database is written into a file no one sees (one without a name) without
// holding it in memory.  The path is /proc/self/fd/N, which the engine's own
// file system layer would resolve to the name the file never had; a layer of
// ours takes it as it is.  The journal cannot be kept beside such a file: the
// caller turns it off before the first change.  Throws db::Error with `what`.
db::SqliteHandle openStagedDatabase(int fd, int flags, const std::string& what);

} // namespace importer
