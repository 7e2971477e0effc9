#pragma once

struct sqlite3_stmt;

namespace db {

class RowStore;

// Appends the statement's current row to the store: its first `keyParts`
// columns as the row's key, the rest as its cells.
void appendRow(RowStore& store, sqlite3_stmt* stmt, int keyParts);

} // namespace db
