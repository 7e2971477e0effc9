#include "MdbTable.h"

#include "DbError.h"
#include "FieldDecoding.h"
#include "MdbFile.h"
#include "Text.h"

#include <algorithm>
#include <cstring>

namespace db::access {

namespace {

// Row offsets on a data page carry flags in their top bits.
constexpr int RowOffsetMask = 0x1fff;
// A memo field starts with its length (flags in the top two bits) and where it lives.
constexpr std::uint32_t MemoLengthMask = 0x3fffffff;
constexpr int MemoHeaderSize = MDB_MEMO_OVERHEAD;

// UTF-8 needs at most three bytes for a character that Access stores in one
// byte (old code pages, compressed Unicode) or two (UCS-2).
size_t utf8Capacity(size_t storedBytes)
{
    return 3 * storedBytes + 4;
}

} // namespace

std::string accessTypeName(int type)
{
    switch (type) {
    case MDB_BOOL:
        return "Yes/No";
    case MDB_BYTE:
        return "Number (Byte)";
    case MDB_INT:
        return "Number (Integer)";
    case MDB_LONGINT:
        return "Number (Long Integer)";
    case MDB_MONEY:
        return "Currency";
    case MDB_FLOAT:
        return "Number (Single)";
    case MDB_DOUBLE:
        return "Number (Double)";
    case MDB_DATETIME:
        return "Date/Time";
    case MDB_BINARY:
        return "Binary";
    case MDB_TEXT:
        return "Short Text";
    case MDB_OLE:
        return "OLE Object";
    case MDB_MEMO:
        return "Long Text (Memo)";
    case MDB_REPID:
        return "Number (Replication ID)";
    case MDB_NUMERIC:
        return "Number (Decimal)";
    case MDB_COMPLEX:
        return "Attachment or multi-valued field";
    default:
        return "unknown type " + std::to_string(type);
    }
}

MdbTable::MdbTable(const MdbFile& file, const std::string& name)
    : m_mdb(file.handle())
    , m_name(name)
{
    MdbCatalogEntry* entry = file.findTable(name);
    if (!entry) {
        std::string tables;
        for (const std::string& table : file.tableNames())
            tables += (tables.empty() ? "" : ", ") + quoted(table);
        throw Error("The Access file " + quoted(file.path()) + " has no table " + quoted(name) +
                    (tables.empty() ? std::string(" (it has no tables)")
                                    : " (its tables are " + tables + ")") +
                    ". Open it in Microsoft Access and give the table of products that name");
    }
    m_table.reset(mdb_read_table(entry));
    if (!m_table || !mdb_read_columns(m_table.get()))
        throw Error("The table " + quoted(name) + " of the Access file " + quoted(file.path()) +
                    " cannot be read: it is damaged. Run Compact and Repair in Microsoft Access "
                    "and try again");
    m_name = entry->object_name;
    for (guint i = 0; i < m_table->num_cols; ++i) {
        const auto* column = static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, i));
        m_columns.push_back({column->name, column->col_type});
    }
    m_fields.resize(m_table->num_cols);
    mdb_rewind_table(m_table.get());
}

bool MdbTable::next(std::vector<AccessValue>& row)
{
    MdbTableDef* table = m_table.get();
    if (table->num_cols == 0 || !mdb_fetch_row(table))
        return false;
    // mdb_fetch_row leaves the row's page in pg_buf and points past the row; its
    // own values would not tell null from empty text, so crack the row again.
    int start = 0;
    size_t size = 0;
    if (mdb_find_row(m_mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0 ||
        mdb_crack_row(table, start & RowOffsetMask, size, m_fields.data()) < 0)
        throw Error("A row of the table " + quoted(m_name) +
                    " cannot be read: the file is damaged. Run Compact and Repair in Microsoft "
                    "Access and try again");
    row.assign(m_columns.size(), AccessValue{});
    for (const MdbField& field : m_fields) {
        const auto* column =
            static_cast<MdbColumn*>(g_ptr_array_index(table->columns, field.colnum));
        row[static_cast<size_t>(field.colnum)] = decode(*column, field);
    }
    return true;
}

AccessValue MdbTable::decode(const MdbColumn& column, const MdbField& field) const
{
    using Kind = AccessValue::Kind;
    AccessValue value;
    // A Yes/No value lives in the null bit itself and is never null.
    if (column.col_type == MDB_BOOL) {
        value.kind = Kind::Boolean;
        value.number = field.is_null ? 0 : 1;
        return value;
    }
    if (field.is_null)
        return value;
    const unsigned char* bytes = m_mdb->pg_buf + field.start;
    const auto fits = [&](int needed) {
        if (field.siz < needed)
            throw Error("A value of the column " + quoted(column.name) + " of the table " +
                        quoted(m_name) +
                        " is cut short: the file is damaged. Run Compact and "
                        "Repair in Microsoft Access and try again");
    };
    switch (column.col_type) {
    case MDB_BYTE:
        fits(1);
        value.kind = Kind::Integer;
        value.number = bytes[0];
        break;
    case MDB_INT:
        fits(2);
        value.kind = Kind::Integer;
        value.number = littleEndianSigned(bytes, 2);
        break;
    case MDB_LONGINT:
        fits(4);
        value.kind = Kind::Integer;
        value.number = littleEndianSigned(bytes, 4);
        break;
    case MDB_MONEY:
        fits(8);
        value.kind = Kind::Currency;
        value.number = littleEndianSigned(bytes, 8);
        break;
    case MDB_FLOAT:
        fits(4);
        value.kind = Kind::Real;
        value.real = littleEndianFloat(bytes);
        break;
    case MDB_DOUBLE:
        fits(8);
        value.kind = Kind::Real;
        value.real = littleEndianDouble(bytes);
        break;
    case MDB_DATETIME:
        fits(8);
        value.kind = Kind::DateTime;
        value.real = littleEndianDouble(bytes);
        value.text = accessDateText(value.real);
        break;
    case MDB_TEXT:
        value.kind = Kind::Text;
        value.text = text(bytes, field.siz);
        break;
    case MDB_MEMO:
        value.kind = Kind::Text;
        value.text = memo(field);
        break;
    case MDB_BINARY:
        value.kind = Kind::Binary;
        value.text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(field.siz));
        break;
    default:
        value.kind = Kind::Unsupported;
        break;
    }
    return value;
}

std::string MdbTable::text(const unsigned char* bytes, int size) const
{
    if (size <= 0)
        return {};
    std::string converted(utf8Capacity(static_cast<size_t>(size)), '\0');
    const int length =
        mdb_unicode2ascii(m_mdb, reinterpret_cast<const char*>(bytes), static_cast<size_t>(size),
                          converted.data(), converted.size() - 1);
    converted.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return converted;
}

std::string MdbTable::memo(const MdbField& field) const
{
    if (field.siz < MemoHeaderSize)
        return {};
    const auto stored =
        static_cast<std::uint32_t>(mdb_get_int32(m_mdb->pg_buf, field.start)) & MemoLengthMask;
    // libmdb cuts memo text at its bind size (16 KB by default): make room for
    // this value whole, then put the default back.
    const size_t capacity = utf8Capacity(stored);
    const size_t previous = m_mdb->bind_size;
    mdb_set_bind_size(m_mdb, std::max(previous, capacity));
    std::unique_ptr<char, decltype(&g_free)> converted(
        mdb_col_to_string(m_mdb, m_mdb->pg_buf, field.start, MDB_MEMO, field.siz), &g_free);
    mdb_set_bind_size(m_mdb, previous);
    if (!converted)
        return {};
    return converted.get();
}

} // namespace db::access
