#pragma once

#include "RowStore.h"
#include "Value.h"

#include <QString>
#include <QVariant>

namespace ui {

// How a column's values are shown; the program chooses it per table column.
enum class FieldFormat { Plain, Currency, YesNo };

// Painting and measuring text costs time in its length, and no column is wide
// enough to show more than this: a longer text is shown cut, ending in "…".
constexpr int ShownTextLimit = 1000;

// The text shown in a cell, at most ShownTextLimit characters and the "…".
// A null is shown as "(null)", apart from empty text.
QString displayText(const db::CellView& cell, FieldFormat format);
QString displayText(const db::Value& value, FieldFormat format);
// The text the cell editor starts with: the stored value in full, never its display form.
QString editText(const db::Value& value);
// A user's entry turned into the value to post: empty means null for columns
// that are not text; yes/no words become 1 or 0; everything else goes to the
// engine as text, which converts or rejects it.
db::Value entryValue(const QString& text, bool textColumn, FieldFormat format);

bool isNumber(const db::Value& value);
bool isNumber(const db::CellView& cell);

// Whether a column's declared type gives its values numeric affinity in the
// engine; an empty type (a computed column) says nothing.
bool numericDeclaredType(const QString& declaredType);
// An entry typed into a numeric column as the number the engine will store,
// so that a change not yet posted already looks like the column's other values;
// anything else is returned as it is.
db::Value asColumnNumber(const db::Value& value);

} // namespace ui
