#pragma once

#include "AccessValue.h"
#include "MdbTable.h"
#include "Value.h"

#include <array>
#include <string>
#include <vector>

namespace db::access {

class MdbFile;

// Our seven columns of tblProducts, in the order of the schema.
inline constexpr std::array<const char*, 7> ProductColumns = {
    "code", "category", "item", "warranty", "price", "stock", "sale"};

using ProductRow = std::array<Value, ProductColumns.size()>;

// Reads the products table of an Access file as rows of our schema's values.
// Each of our columns is found by name (any letter case) and must have a type
// that maps without guessing: text from Short or Long Text (or whole numbers and
// dates written out), whole numbers from Byte, Integer or Long Integer, the price
// from Currency or a number, rounded to four decimals as our price column keeps
// it, and the sale flag from Yes/No as 0 or 1.  Empty text stays apart from null.
class ProductReader {
public:
    // Throws db::Error when the table or one of our columns is missing, or a
    // column has a type that cannot be mapped.
    explicit ProductReader(const MdbFile& file, const std::string& table = "tblProducts");

    // How many rows the table's definition says it holds.
    unsigned rowCount() const { return m_table.rowCount(); }
    // Columns of the Access table that have no place in ours.
    const std::vector<std::string>& ignoredColumns() const { return m_ignored; }
    // Prices read so far that our price column cannot hold to the last of their
    // four decimals (beyond about fifteen significant digits), as
    // "code: amount in the file -> amount kept".
    const std::vector<std::string>& inexactPrices() const { return m_inexact; }

    // Reads the next row; false at the end.  Throws db::Error for a value that
    // our schema cannot hold (a product without a code).
    bool next(ProductRow& row);

private:
    MdbTable m_table;
    std::array<size_t, ProductColumns.size()> m_source{};
    std::vector<std::string> m_ignored;
    std::vector<std::string> m_inexact;
    std::vector<AccessValue> m_fields;
    unsigned m_rowNumber = 0;
};

// The value our price column holds for a price: rounded to four decimals.
double roundedPrice(double price);

} // namespace db::access
