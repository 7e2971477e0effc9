/*
 * Converts between stored values and the text of the grid. displayText renders a cell according to
 * its type and the column's format; editText gives the full stored value to the editor; entryValue
 * turns an edit back into a value to post; numericDeclaredType and asColumnNumber predict how
 * numeric affinity would store an entry. Doubles are written in the shortest text that reads back
 * as the same double, so a real that is shown and edited comes back unchanged.
 */
#include "CellFormat.h"

#include <charconv>
#include <cmath>
#include <string>

namespace ui {

namespace {

// The shortest text that reads back as the same double.
QString shortest(double value)
{
    char buffer[64];
    // Without a format argument, to_chars gives the shortest text that reads back as the same
    // double, for example 0.1 gives "0.1"; 64 bytes is enough room for any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

bool isNumber(const db::Value& value)
{
    return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value);
}

bool isNumber(const db::CellView& cell)
{
    return cell.type == db::CellType::Integer || cell.type == db::CellType::Real;
}

namespace {

// The first ShownTextLimit characters, never cut inside one; only they are converted.
QString shownPrefix(std::string_view text)
{
    size_t end = 0;
    // A character is counted at each lead byte, and continuation bytes (10xxxxxx) are taken along
    // with it; for "héllo" and a limit of 2, end stops after the two bytes of "é", giving "hé…".
    for (int characters = 0; end < text.size() && characters < ShownTextLimit; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(end));
    // The ellipsis is added only when some of the text was left out.
    if (end < text.size())
        shown += QChar(0x2026);
    return shown;
}

} // namespace

QString displayText(const db::CellView& cell, FieldFormat format)
{
    switch (cell.type) {
    case db::CellType::Null:
        return QStringLiteral("(null)");
    case db::CellType::Integer:
        if (format == FieldFormat::YesNo)
            return cell.integer ? QStringLiteral("Yes") : QStringLiteral("No");
        if (format == FieldFormat::Currency)
            return QString::number(static_cast<double>(cell.integer), 'f', 2);
        return QString::number(cell.integer);
    case db::CellType::Real:
        if (format == FieldFormat::Currency)
            return QString::number(cell.real, 'f', 2);
        // Yes/No applies only to integers, so a real under that format is shown in its shortest
        // form.
        return shortest(cell.real);
    case db::CellType::Text:
        return shownPrefix(cell.text);
    case db::CellType::Blob:
        break;
    }
    // Only blobs reach this line; their bytes are held in cell.text, so the count is the blob's
    // size in bytes.
    return QStringLiteral("(binary, %1 bytes)").arg(cell.text.size());
}

bool numericDeclaredType(const QString& declaredType)
{
    // The engine's affinity rules, in their order.
    const QString type = declaredType.toUpper();
    // BLOB is tested before INT, so "BLOBINT" is not numeric, while "CHARINT" is, because INT is
    // tested before the text words; "REAL" or "DECIMAL" falls through to numeric.
    if (type.isEmpty() || type.contains(u"BLOB"))
        return false;
    if (type.contains(u"INT"))
        return true;
    return !(type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT"));
}

db::Value asColumnNumber(const db::Value& value)
{
    const auto* text = std::get_if<std::string>(&value);
    if (!text)
        return value;
    const QString entry =
        QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())).trimmed();
    bool ok = false;
    // A whole number is tried first, so "42" becomes the integer 42 rather than 42.0, and " 7 "
    // becomes 7 once trimmed.
    const qlonglong whole = entry.toLongLong(&ok);
    if (ok)
        return std::int64_t{whole};
    const double real = entry.toDouble(&ok);
    // A whole number too large for 64 bits fails the parse above and lands here as a double; a
    // result that is not finite keeps the original text.
    if (ok && std::isfinite(real))
        return real;
    return value;
}

QString displayText(const db::Value& value, FieldFormat format)
{
    return displayText(db::viewOf(value), format);
}

QString editText(const db::Value& value)
{
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return QString::number(*i);
    if (const auto* r = std::get_if<double>(&value))
        return shortest(*r);
    if (const auto* t = std::get_if<std::string>(&value))
        return fromUtf8(*t);
    // Null and blob values start the editor with empty text.
    return {};
}

db::Value entryValue(const QString& text, bool textColumn, FieldFormat format)
{
    if (textColumn)
        return text.toStdString();
    const QString entry = text.trimmed();
    if (entry.isEmpty())
        return std::monostate{};
    if (format == FieldFormat::YesNo) {
        const QString word = entry.toLower();
        // The test runs after trimming and lower-casing, so " Yes " becomes 1; any other word
        // falls through and is posted as text.
        if (word == u"yes" || word == u"true")
            return std::int64_t{1};
        if (word == u"no" || word == u"false")
            return std::int64_t{0};
    }
    return entry.toStdString();
}

} // namespace ui
