/*
 * Converts between a cell's view and an owned Value: value() copies any text out of the store so
 * the result outlives it, while viewOf() points the view at the value's own bytes.
 */
#include "CellView.h"

namespace db {

Value CellView::value() const
{
    switch (type) {
    case CellType::Integer:
        return integer;
    case CellType::Real:
        return real;
    case CellType::Text:
        return std::string(text);
    case CellType::Blob:
        return Blob{std::string(text)};
    case CellType::Null:
        break;
    }
    // Null, and any type the switch does not list, becomes an empty Value.
    return std::monostate{};
}

CellView viewOf(const Value& value)
{
    CellView cell;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        cell.type = CellType::Integer;
        cell.integer = *i;
    } else if (const auto* r = std::get_if<double>(&value)) {
        cell.type = CellType::Real;
        cell.real = *r;
    } else if (const auto* t = std::get_if<std::string>(&value)) {
        cell.type = CellType::Text;
        cell.text = *t;
    } else if (const auto* b = std::get_if<Blob>(&value)) {
        cell.type = CellType::Blob;
        cell.text = b->bytes;
    }
    // Any other alternative of the value is left as a Null cell.
    return cell;
}

} // namespace db
