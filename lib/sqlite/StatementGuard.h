#pragma once

struct sqlite3;

namespace db {

// Lets a command's statement change rows but never the file's structure, its
// settings or which files the connection reaches: no CREATE, DROP or ALTER, no
// ATTACH or DETACH, no PRAGMA that writes.  Installed once the connection's own
// settings are made; the engine then refuses such a statement when it is prepared.
void guardStatements(sqlite3* db);

// What the user is told when the engine refused a statement for that reason.
constexpr const char* GuardedStatementMessage =
    "The statement was not run: a command may change the rows of the data file, but not its "
    "structure (tables, indexes, views, triggers), its settings (PRAGMA) or which files are "
    "attached";

} // namespace db
