#pragma once

#include "AccessValue.h"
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
class MdbTable {
public:
    // Throws db::Error naming the table when the file has no such table.
    MdbTable(const MdbFile& file, const std::string& name);
    MdbTable(const MdbTable&) = delete;
    MdbTable& operator=(const MdbTable&) = delete;

    const std::string& name() const { return m_name; }
    const std::vector<AccessColumn>& columns() const { return m_columns; }
    // How many rows the table's definition says it holds.
    unsigned rowCount() const { return m_table->num_rows; }

    // Reads the next row into `row`, one value per column; false at the end.
    bool next(std::vector<AccessValue>& row);

private:
    struct Freer {
        void operator()(MdbTableDef* table) const noexcept { mdb_free_tabledef(table); }
    };

    AccessValue decode(const MdbColumn& column, const MdbField& field) const;
    std::string text(const unsigned char* bytes, int size) const;
    std::string memo(const MdbField& field) const;

    MdbHandle* m_mdb;
    std::string m_name;
    std::unique_ptr<MdbTableDef, Freer> m_table;
    std::vector<AccessColumn> m_columns;
    std::vector<MdbField> m_fields;
};

} // namespace db::access
