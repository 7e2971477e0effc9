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

CellView cellOf(sqlite3_stmt* stmt, int column)
{
    CellView cell;
    const int type = sqlite3_column_type(stmt, column);
    switch (type) {
    case SQLITE_INTEGER:
        cell.type = CellType::Integer;
        cell.integer = sqlite3_column_int64(stmt, column);
        break;
    case SQLITE_FLOAT:
        cell.type = CellType::Real;
        cell.real = sqlite3_column_double(stmt, column);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const bool text = type == SQLITE_TEXT;
        const void* bytes = text ? static_cast<const void*>(sqlite3_column_text(stmt, column))
                                 : sqlite3_column_blob(stmt, column);
        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        if (!bytes && (text || size > 0))
            outOfMemory();
        cell.type = text ? CellType::Text : CellType::Blob;
        cell.text = std::string_view(static_cast<const char*>(bytes), bytes ? size : 0);
        break;
    }
    default:
        break;
    }
    return cell;
}

} // namespace

void appendRow(RowStore& store, sqlite3_stmt* stmt, int keyParts)
{
    // The hot loop of every listing: one type lookup per cell, and text copied
    // straight into the store.
    RowStore::NewRow row = store.newRow();
    const int columns = store.columnCount();
    for (int c = 0; c < columns; ++c) {
        const int from = keyParts + c;
        switch (sqlite3_column_type(stmt, from)) {
        case SQLITE_INTEGER:
            row.setInteger(c, sqlite3_column_int64(stmt, from));
            break;
        case SQLITE_FLOAT:
            row.setReal(c, sqlite3_column_double(stmt, from));
            break;
        case SQLITE_TEXT: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, from));
            // Even empty text comes back as a pointer; none means the engine ran out of memory.
            if (!bytes)
                outOfMemory();
            row.setText(c, bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, from)));
            break;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, from));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, from));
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
    for (int k = 0; k < keyParts; ++k)
        row.setKey(k, cellOf(stmt, k));
    row.add();
}

} // namespace db
