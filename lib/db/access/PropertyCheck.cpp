#include "PropertyCheck.h"

#include "MdbFile.h"
#include "MdbTable.h"
#include "Text.h"

#include <cstdint>
#include <strings.h>

namespace db::access {

namespace {

// The catalog's own table always starts on this page.
constexpr unsigned long CatalogPage = 2;

std::uint32_t littleEndian(const std::string& bytes, size_t at, size_t size)
{
    std::uint32_t value = 0;
    for (size_t i = size; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A list of property names: each a two-byte length and that many bytes.
bool soundNames(const std::string& bytes, size_t begin, size_t end)
{
    for (size_t at = begin; at < end;) {
        if (end - at < 2)
            return false;
        const size_t length = littleEndian(bytes, at, 2);
        at += 2;
        if (length > end - at)
            return false;
        at += length;
    }
    return true;
}

// A block of values: a header with a name, then records of a two-byte
// length, a type, a name index and a value inside the record.
bool soundValues(const std::string& bytes, size_t begin, size_t end, size_t pageSize)
{
    if (end - begin < 6)
        return false;
    const size_t nameLength = littleEndian(bytes, begin + 4, 2);
    if (nameLength > end - begin - 6)
        return false;
    for (size_t at = begin + 6 + nameLength; at < end;) {
        if (end - at < 8)
            return false;
        const size_t length = littleEndian(bytes, at, 2);
        const int type = static_cast<unsigned char>(bytes[at + 3]);
        const size_t valueSize = littleEndian(bytes, at + 6, 2);
        if (length < 8 || length > end - at || valueSize > length - 8)
            return false;
        // Type 0 is no type; Currency, Replication ID and Decimal values are
        // read from libmdb's page buffer at the record's offset in the block.
        if (type == 0 || type > 0x14)
            return false;
        if ((type == MDB_MONEY || type == MDB_REPID || type == MDB_NUMERIC) &&
            at - begin + 8 + 17 > pageSize)
            return false;
        at += length;
    }
    return true;
}

} // namespace

bool isSoundPropertyBlock(const std::string& block, size_t pageSize)
{
    // libmdb ignores a block that is not one of its two kinds.
    if (block.size() < 4 || (block.compare(0, 4, std::string("KKD\0", 4)) != 0 &&
                             block.compare(0, 4, std::string("MR2\0", 4)) != 0))
        return true;
    for (size_t at = 4; at < block.size();) {
        if (block.size() - at < 6)
            return false;
        const size_t length = littleEndian(block, at, 4);
        const size_t type = littleEndian(block, at + 4, 2);
        if (length < 6 || length > block.size() - at)
            return false;
        if (type == 0x80 && !soundNames(block, at + 6, at + length))
            return false;
        if (type <= 2 && !soundValues(block, at + 6, at + length, pageSize))
            return false;
        at += length;
    }
    return true;
}

void checkCatalogProperties(const MdbFile& file)
{
    MdbCatalogEntry catalog{};
    catalog.mdb = file.handle();
    catalog.object_type = MDB_TABLE;
    catalog.table_pg = CatalogPage;
    snprintf(catalog.object_name, sizeof catalog.object_name, "%s", "MSysObjects");
    MdbTable table(file, catalog);
    size_t properties = table.columns().size();
    for (size_t c = 0; c < table.columns().size(); ++c)
        if (::strcasecmp(table.columns()[c].name.c_str(), "LvProp") == 0)
            properties = c;
    if (properties == table.columns().size())
        return;
    const auto pageSize = static_cast<size_t>(file.handle()->fmt->pg_size);
    std::vector<AccessValue> row;
    while (table.next(row))
        if (!isSoundPropertyBlock(table.longValueBytes(properties), pageSize))
            throw file.damaged("the properties in its list of tables");
}

} // namespace db::access
