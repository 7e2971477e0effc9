/*
 * Builds the two clipboard forms of a block of cells: tab-separated text with spreadsheet-style
 * quoting, and an HTML table whose cells keep their whitespace. clipboardData puts both forms into
 * one QMimeData, which the caller owns.
 */
#include "ClipboardTable.h"

#include <QMimeData>

namespace ui {

namespace {

QString delimitedField(const QString& value)
{
    // A field with none of these characters goes out unquoted; otherwise a"b becomes "a""b".
    if (!value.contains(QLatin1Char('\t')) && !value.contains(QLatin1Char('\n')) &&
        !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('"')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString htmlCell(const QString& value, const char* tag)
{
    QString escaped = value.toHtmlEscaped();
    // CRLF is replaced before the lone characters, so it becomes one <br> rather than two.
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    escaped.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    // Without it HTML would fold a tab or a run of spaces into one space.
    return QStringLiteral("<%1 style=\"white-space:pre-wrap\">%2</%1>")
        .arg(QLatin1String(tag), escaped);
}

} // namespace

QString delimitedText(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) {
        QStringList fields;
        fields.reserve(row.size());
        for (const QString& value : row)
            fields << delimitedField(value);
        // Every row, the last one included, ends in a line break; no rows give empty text.
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

QString htmlTable(const QList<QStringList>& rows, bool firstRowTitles)
{
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><table>");
    bool titles = firstRowTitles;
    for (const QStringList& row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString& value : row)
            html += htmlCell(value, titles ? "th" : "td");
        html += QStringLiteral("</tr>");
        // Only the first row can become titles.
        titles = false;
    }
    return html + QStringLiteral("</table></body></html>");
}

std::unique_ptr<QMimeData> clipboardData(const QList<QStringList>& rows, bool firstRowTitles)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(delimitedText(rows));
    // Both forms carry the same rows, so whichever form the receiving program reads gives it the
    // same cells.
    data->setHtml(htmlTable(rows, firstRowTitles));
    return data;
}

} // namespace ui
