#include "StoredRow.h"

#include "DbError.h"
#include "RowStore.h"

#include <sqlite3.h>

namespace db {

namespace {

[[noreturn]] void outOfMemory()
{
    throw Error("There is not enough memory to read the result", SQLITE_NOMEM,
                ErrorKind::OutOfMemory);
}

} // namespace

void appendRow(RowStore& store, sqlite3_stmt* stmt)
{
    // The hot loop of every listing: one type lookup per cell, and text copied
    // straight into the store.
    RowStore::NewRow row = store.newRow();
    const int columns = store.columnCount();
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
            row.setInteger(c, sqlite3_column_int64(stmt, c));
            break;
        case SQLITE_FLOAT:
            row.setReal(c, sqlite3_column_double(stmt, c));
            break;
        case SQLITE_TEXT: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            // Even empty text comes back as a pointer; none means the engine ran out of memory.
            if (!bytes)
                outOfMemory();
            row.setText(c, bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
            break;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, c));
            if (!bytes && size > 0)
                outOfMemory();
            row.setBlob(c, bytes, size);
            break;
        }
        default:
            row.setNull(c);
            break;
        }
    }
    row.add();
}

} // namespace db
