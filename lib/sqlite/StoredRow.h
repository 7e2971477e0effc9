#pragma once

struct sqlite3_stmt;

namespace db {

class RowStore;

// Appends the statement's current row to the store.
void appendRow(RowStore& store, sqlite3_stmt* stmt);

} // namespace db
