#pragma once

#include "AccessValue.h"
#include "DbError.h"
#include "Libmdb.h"

#include <memory>
#include <string>
#include <vector>

namespace db::access {

class MdbFile;

struct AccessColumn {
    std::string name;
    int type = 0; // libmdb's MDB_TEXT, MDB_MONEY, ...
};

// The name Access gives a column type, for messages.
std::string accessTypeName(int type);

// One table of an open Access file, read row by row from the start.  Each row
// is re-cracked from its page so that null and empty text stay apart, memo text
// is read whole, and dates and numbers are decoded here rather than by libmdb.
// A damaged file is refused with db::Error, never trusted: an unknown column
// type, more rows than the table holds or a page can hold, a value outside its
// page and a memo longer than the file are damage, and libmdb's warnings are
// kept off the terminal (the first goes into the message).
class MdbTable {
public:
    // Throws db::Error naming the table when the file has no such table.
    MdbTable(const MdbFile& file, const std::string& name);
    // The table of a catalog entry made by hand, such as the catalog's own.
    MdbTable(const MdbFile& file, MdbCatalogEntry& entry);
    MdbTable(const MdbTable&) = delete;
    MdbTable& operator=(const MdbTable&) = delete;

    const std::string& name() const { return m_name; }
    const std::vector<AccessColumn>& columns() const { return m_columns; }
    // How many rows the table's definition says it holds.
    unsigned rowCount() const { return m_table->num_rows; }

    // Reads the next row into `row`, one value per column; false at the end.
    bool next(std::vector<AccessValue>& row);
    // The stored bytes of a Long Text or OLE Object value of the row just read,
    // read within the file's bounds; empty when null.
    std::string longValueBytes(size_t column) const;

private:
    struct Freer {
        void operator()(MdbTableDef* table) const noexcept { mdb_free_tabledef(table); }
    };

    void open(MdbCatalogEntry& entry);
    std::string longValue(const MdbColumn& column, const MdbField& field) const;
    AccessValue decode(const MdbColumn& column, const MdbField& field) const;
    std::string text(const unsigned char* bytes, size_t size) const;
    std::string memo(const MdbColumn& column, const MdbField& field) const;
    // The error for a damaged value of `column`, or of the row when it is null.
    Error damaged(const MdbColumn* column, const std::string& libmdbLine = {}) const;
    // Throws unless the row just read, its page and its fields lie within the page.
    void checkRow() const;

    const MdbFile& m_file;
    MdbHandle* m_mdb;
    std::string m_name;
    std::unique_ptr<MdbTableDef, Freer> m_table;
    std::vector<AccessColumn> m_columns;
    std::vector<MdbField> m_fields;
    unsigned m_rowsRead = 0;
};

} // namespace db::access
