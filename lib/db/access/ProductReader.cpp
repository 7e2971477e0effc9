/*
 * Maps the columns of an Access table onto the seven product columns. The constructor finds each
 * column by name, ignoring letter case, checks its libmdb type against the Target for that
 * position, and records its index. next then converts each row's AccessValues into Values through
 * mapped. Prices stored as Currency are compared, as four-decimal text, with what the double
 * keeps, and any mismatch is recorded. Columns that match none of ours are listed for the caller.
 */
#include "ProductReader.h"

#include "DbError.h"
#include "FieldDecoding.h"
#include "MdbFile.h"
#include "Text.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace db::access {

namespace {

enum class Target { Text, WholeNumber, Price, Flag };

// Indexed like ProductColumns: code, category and item are text, warranty and stock are whole
// numbers, then the price and the sale flag. The two arrays must stay in step.
constexpr std::array<Target, ProductColumns.size()> Targets = {
    Target::Text,  Target::Text,        Target::Text, Target::WholeNumber,
    Target::Price, Target::WholeNumber, Target::Flag};

// Text also accepts whole numbers and dates, because mapped writes them out as text.
bool accepts(Target target, int type)
{
    switch (target) {
    case Target::Text:
        return type == MDB_TEXT || type == MDB_MEMO || type == MDB_BYTE || type == MDB_INT ||
               type == MDB_LONGINT || type == MDB_DATETIME;
    case Target::WholeNumber:
        return type == MDB_BYTE || type == MDB_INT || type == MDB_LONGINT;
    case Target::Price:
        return type == MDB_MONEY || type == MDB_DOUBLE || type == MDB_FLOAT || type == MDB_BYTE ||
               type == MDB_INT || type == MDB_LONGINT;
    case Target::Flag:
        return type == MDB_BOOL;
    }
    return false;
}

const char* acceptedTypes(Target target)
{
    switch (target) {
    case Target::Text:
        return "Short Text or Long Text";
    case Target::WholeNumber:
        return "Number (Byte, Integer or Long Integer)";
    case Target::Price:
        return "Currency or Number";
    case Target::Flag:
        return "Yes/No";
    }
    return "";
}

// Null, Binary and Unsupported fields give a null Value. Whole numbers become decimal text for a
// text target (42 gives "42"), a double for the price (42.0), and the number itself otherwise.
// Yes/No comes through as 0 or 1. Real values are rounded to four decimals.
Value mapped(Target target, const AccessValue& field)
{
    using Kind = AccessValue::Kind;
    switch (field.kind) {
    case Kind::Null:
        return {};
    case Kind::Boolean:
    case Kind::Integer:
        if (target == Target::Text)
            return std::to_string(field.number);
        if (target == Target::Price)
            return static_cast<double>(field.number);
        return field.number;
    case Kind::Currency:
        // Through exact decimal text, so the double is the one nearest the
        // amount rather than the quotient of a division.
        return std::strtod(currencyText(field.number).c_str(), nullptr);
    case Kind::Real:
        return roundedPrice(field.real);
    case Kind::DateTime:
    case Kind::Text:
        return field.text;
    case Kind::Binary:
    case Kind::Unsupported:
        break;
    }
    return {};
}

std::string priceText(double price)
{
    // Large enough for the longest double written out with four decimals.
    char text[400];
    // The %.4f format rounds to four decimals, so 12.34567 gives "12.3457".
    std::snprintf(text, sizeof text, "%.4f", price);
    return text;
}

std::string valueText(const Value& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return "(no code)";
}

} // namespace

double roundedPrice(double price)
{
    // Parsing the rounded text back gives the double nearest that decimal, so 0.1 + 0.2 prints as
    // "0.3000" and comes back as 0.3.
    return std::strtod(priceText(price).c_str(), nullptr);
}

ProductReader::ProductReader(const MdbFile& file, const std::string& table)
    : m_table(file, table)
{
    const auto& columns = m_table.columns();
    std::vector<bool> used(columns.size(), false);
    for (size_t target = 0; target < ProductColumns.size(); ++target) {
        size_t found = columns.size();
        for (size_t c = 0; c < columns.size(); ++c)
            if (::strcasecmp(columns[c].name.c_str(), ProductColumns[target]) == 0)
                found = c;
        if (found == columns.size())
            throw Error("The table " + quoted(m_table.name()) + " of the Access file " +
                        quoted(file.path()) + " has no column " + quoted(ProductColumns[target]) +
                        ". Add it in Microsoft Access, or rename the column that holds it, and "
                        "try again");
        if (!accepts(Targets[target], columns[found].type))
            throw Error("The column " + quoted(columns[found].name) + " of the table " +
                        quoted(m_table.name()) + " is of the type " +
                        accessTypeName(columns[found].type) +
                        ", which cannot be converted to the program's " + ProductColumns[target] +
                        " column. Change its type in Microsoft Access to " +
                        acceptedTypes(Targets[target]) + " and try again");
        m_source[target] = found;
        // Marks the column as taken, so the loop below lists only the rest as ignored.
        used[found] = true;
    }
    for (size_t c = 0; c < columns.size(); ++c)
        if (!used[c])
            m_ignored.push_back(columns[c].name);
}

bool ProductReader::next(ProductRow& row)
{
    if (!m_table.next(m_fields))
        return false;
    ++m_rowNumber;
    for (size_t target = 0; target < ProductColumns.size(); ++target)
        row[target] = mapped(Targets[target], m_fields[m_source[target]]);
    // Index 4 is the price, and a Currency field is always mapped to a double, so std::get<double>
    // holds.
    const AccessValue& price = m_fields[m_source[4]];
    if (price.kind == AccessValue::Kind::Currency) {
        const std::string exact = currencyText(price.number);
        const std::string kept = priceText(std::get<double>(row[4]));
        if (kept != exact)
            m_inexact.push_back(valueText(row[0]) + ": " + exact + " -> " + kept);
    }
    // Only a null code is refused, since empty text maps to an empty string. This check runs after
    // any inexact-price entry for the row has been recorded.
    if (isNull(row[0]))
        throw Error("Row " + std::to_string(m_rowNumber) + " of the table " +
                    quoted(m_table.name()) +
                    " has no code, but every product needs one. Give it a code in Microsoft "
                    "Access and try again");
    return true;
}

} // namespace db::access
