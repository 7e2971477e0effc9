#include "MdbTable.h"

#include "DbError.h"
#include "FieldDecoding.h"
#include "LibmdbMessages.h"
#include "MdbFile.h"
#include "Text.h"

#include <cstring>

namespace db::access {

namespace {

// Row offsets on a data page carry flags in their top bits.
constexpr int RowOffsetMask = 0x1fff;
// A memo field starts with its length (flags in the top two bits) and where it lives.
constexpr std::uint32_t MemoLengthMask = 0x3fffffff;
constexpr int MemoHeaderSize = MDB_MEMO_OVERHEAD;
constexpr std::uint32_t MemoInline = 0x80000000;
constexpr std::uint32_t MemoOnePage = 0x40000000;
// A memo spread over pages has no flags at all in its top byte.
constexpr std::uint32_t MemoFlagByte = 0xff000000;
// More than this much from libmdb in one call means it is lost in a damaged file.
constexpr size_t MessageLimit = size_t{64} * 1024;

// The column types Access writes, known to us or not; anything else (0 among
// them) is a damaged table definition.
bool plausibleType(int type)
{
    return type >= MDB_BOOL && type <= 0x14;
}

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
    : m_file(file)
    , m_mdb(file.handle())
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
    open(*entry);
}

MdbTable::MdbTable(const MdbFile& file, MdbCatalogEntry& entry)
    : m_file(file)
    , m_mdb(file.handle())
    , m_name(entry.object_name)
{
    open(entry);
}

void MdbTable::open(MdbCatalogEntry& entry)
{
    const LibmdbMessages messages;
    m_table.reset(mdb_read_table(&entry));
    // A table whose page map could not be read has none, and libmdb would
    // follow the missing map at the first row.
    if (!m_table || !m_table->usage_map || !mdb_read_columns(m_table.get()))
        throw Error("The table " + quoted(m_name) + " of the Access file " + quoted(m_file.path()) +
                    " cannot be read: it is damaged. Run Compact and Repair in Microsoft Access "
                    "and try again");
    m_name = entry.object_name;
    for (guint i = 0; i < m_table->num_cols; ++i) {
        const auto* column = static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, i));
        if (!plausibleType(column->col_type))
            throw m_file.damaged("the definition of the table " + quoted(m_name) + " (the column " +
                                     quoted(column->name) + " has the " +
                                     accessTypeName(column->col_type) + ")",
                                 messages.firstLine());
        m_columns.push_back({column->name, column->col_type});
    }
    m_fields.resize(m_table->num_cols);
    mdb_rewind_table(m_table.get());
}

bool MdbTable::next(std::vector<AccessValue>& row)
{
    MdbTableDef* table = m_table.get();
    if (table->num_cols == 0)
        return false;
    const LibmdbMessages messages;
    const bool fetched = mdb_fetch_row(table) != 0;
    if (messages.size() > MessageLimit)
        throw damaged(nullptr, messages.firstLine());
    if (!fetched)
        return false;
    // mdb_fetch_row leaves the row's page in pg_buf and points past the row; its
    // own values would not tell null from empty text, so crack the row again.
    int start = 0;
    size_t size = 0;
    if (++m_rowsRead > table->num_rows ||
        mdb_find_row(m_mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0 ||
        mdb_crack_row(table, start & RowOffsetMask, size, m_fields.data()) < 0)
        throw damaged(nullptr, messages.firstLine());
    checkRow();
    row.assign(m_columns.size(), AccessValue{});
    for (const MdbField& field : m_fields) {
        const auto* column =
            static_cast<MdbColumn*>(g_ptr_array_index(table->columns, field.colnum));
        row[static_cast<size_t>(field.colnum)] = decode(*column, field);
    }
    if (messages.size() > MessageLimit)
        throw damaged(nullptr, messages.firstLine());
    return true;
}

void MdbTable::checkRow() const
{
    const MdbFormatConstants& format = *m_mdb->fmt;
    const auto pageSize = static_cast<int>(format.pg_size);
    // Each row takes at least its two-byte offset after the page's header.
    const int rowsOnPage = mdb_get_int16(m_mdb->pg_buf, format.row_count_offset);
    if (rowsOnPage > (pageSize - format.row_count_offset - 2) / 2)
        throw damaged(nullptr);
    for (const MdbField& field : m_fields) {
        if (field.colnum < 0 || static_cast<guint>(field.colnum) >= m_table->num_cols)
            throw damaged(nullptr);
        const auto* column =
            static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, field.colnum));
        if (!field.is_null && column->col_type != MDB_BOOL &&
            (field.start < 0 || field.siz < 0 || field.start > pageSize - field.siz))
            throw damaged(column);
    }
}

Error MdbTable::damaged(const MdbColumn* column, const std::string& libmdbLine) const
{
    const std::string row = "row " + std::to_string(m_rowsRead) + " of the table " + quoted(m_name);
    return m_file.damaged(column ? "the value of the column " + quoted(column->name) + " in " + row
                                 : row,
                          libmdbLine);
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
            throw damaged(&column);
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
        value.text = text(bytes, static_cast<size_t>(field.siz));
        break;
    case MDB_MEMO:
        value.kind = Kind::Text;
        value.text = memo(column, field);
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

std::string MdbTable::text(const unsigned char* bytes, size_t size) const
{
    if (size == 0)
        return {};
    std::string converted(utf8Capacity(size), '\0');
    const int length = mdb_unicode2ascii(m_mdb, reinterpret_cast<const char*>(bytes), size,
                                         converted.data(), converted.size() - 1);
    converted.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return converted;
}

std::string MdbTable::memo(const MdbColumn& column, const MdbField& field) const
{
    const std::string bytes = longValue(column, field);
    return text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string MdbTable::longValueBytes(size_t column) const
{
    for (const MdbField& field : m_fields)
        if (static_cast<size_t>(field.colnum) == column && !field.is_null)
            return longValue(
                *static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, field.colnum)), field);
    return {};
}

// Read here rather than by libmdb, which sizes its buffers by the stored length
// and follows a chain of pages without end.
std::string MdbTable::longValue(const MdbColumn& column, const MdbField& field) const
{
    if (field.siz < MemoHeaderSize)
        return {};
    const auto word = static_cast<std::uint32_t>(mdb_get_int32(m_mdb->pg_buf, field.start));
    const size_t stored = word & MemoLengthMask;
    if (stored > m_file.size())
        throw damaged(&column);
    const auto* header = m_mdb->pg_buf + field.start;
    std::string bytes;
    const auto readPart = [&](std::int32_t pageRow, size_t skip) {
        void* page = nullptr;
        int start = 0;
        size_t size = 0;
        if (mdb_find_pg_row(m_mdb, pageRow, &page, &start, &size) != 0 || size < skip ||
            bytes.size() + size - skip > stored)
            throw damaged(&column);
        bytes.append(static_cast<const char*>(page) + start + skip, size - skip);
        return skip ? static_cast<std::int32_t>(mdb_get_int32(page, start)) : 0;
    };
    if (word & MemoInline) {
        bytes.assign(reinterpret_cast<const char*>(header) + MemoHeaderSize,
                     static_cast<size_t>(field.siz - MemoHeaderSize));
    } else if (word & MemoOnePage) {
        readPart(static_cast<std::int32_t>(mdb_get_int32(m_mdb->pg_buf, field.start + 4)), 0);
    } else if ((word & MemoFlagByte) == 0) {
        // Each part starts with where the next one lives; a chain longer than
        // the file has pages goes round in a circle.
        auto pageRow = static_cast<std::int32_t>(mdb_get_int32(m_mdb->pg_buf, field.start + 4));
        for (size_t parts = 0; pageRow != 0; ++parts) {
            if (parts > m_file.pageCount())
                throw damaged(&column);
            pageRow = readPart(pageRow, 4);
        }
    } else {
        throw damaged(&column);
    }
    return bytes;
}

} // namespace db::access
