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

// Each cell is looked up once and read in the type it already has, so that
// nothing is converted: the unprotected value this gives is then only read,
// on the one thread that uses the connection.
CellView cellOf(sqlite3_value* value)
{
    CellView cell;
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        cell.type = CellType::Integer;
        cell.integer = sqlite3_value_int64(value);
        break;
    case SQLITE_FLOAT:
        cell.type = CellType::Real;
        cell.real = sqlite3_value_double(value);
        break;
    case SQLITE_TEXT: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        // Even empty text comes back as a pointer; none means the engine ran out of memory.
        if (!bytes)
            outOfMemory();
        cell.type = CellType::Text;
        cell.text = std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(value)));
        break;
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        const auto size = static_cast<size_t>(sqlite3_value_bytes(value));
        if (!bytes && size > 0)
            outOfMemory();
        cell.type = CellType::Blob;
        cell.text = std::string_view(bytes ? bytes : "", size);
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
    // The hot loop of every listing: one look-up per cell, and text copied
    // straight into the store.
    RowStore::NewRow row = store.newRow();
    const int columns = store.columnCount();
    for (int c = 0; c < columns; ++c) {
        sqlite3_value* value = sqlite3_column_value(stmt, keyParts + c);
        switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            row.setInteger(c, sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT:
            row.setReal(c, sqlite3_value_double(value));
            break;
        case SQLITE_TEXT: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
            if (!bytes)
                outOfMemory();
            row.setText(c, bytes, static_cast<size_t>(sqlite3_value_bytes(value)));
            break;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
            const auto size = static_cast<size_t>(sqlite3_value_bytes(value));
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
        row.setKey(k, cellOf(sqlite3_column_value(stmt, k)));
    row.add();
}

} // namespace db
