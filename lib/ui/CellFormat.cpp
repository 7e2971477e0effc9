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

bool numericDeclaredType(const QString& declaredType)
{
    // The engine's affinity rules, in their order.
    const QString type = declaredType.toUpper();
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
    const qlonglong whole = entry.toLongLong(&ok);
    if (ok)
        return std::int64_t{whole};
    const double real = entry.toDouble(&ok);
    if (ok && std::isfinite(real))
        return real;
    return value;
}

QString displayText(const db::Value& value, FieldFormat format)
{
    if (db::isNull(value))
        return QStringLiteral("(null)");
    if (format == FieldFormat::YesNo) {
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return *i ? QStringLiteral("Yes") : QStringLiteral("No");
    }
    if (format == FieldFormat::Currency && isNumber(value)) {
        const double amount = std::holds_alternative<double>(value)
                                  ? std::get<double>(value)
                                  : static_cast<double>(std::get<std::int64_t>(value));
        return QString::number(amount, 'f', 2);
    }
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return QString::number(*i);
    if (const auto* r = std::get_if<double>(&value))
        return shortest(*r);
    if (const auto* t = std::get_if<std::string>(&value))
        return fromUtf8(*t);
    return QStringLiteral("(binary, %1 bytes)").arg(std::get<db::Blob>(value).bytes.size());
}

QString editText(const db::Value& value)
{
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return QString::number(*i);
    if (const auto* r = std::get_if<double>(&value))
        return shortest(*r);
    if (const auto* t = std::get_if<std::string>(&value))
        return fromUtf8(*t);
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
        if (word == u"yes" || word == u"true")
            return std::int64_t{1};
        if (word == u"no" || word == u"false")
            return std::int64_t{0};
    }
    return entry.toStdString();
}

} // namespace ui
