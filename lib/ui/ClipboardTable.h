#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QMimeData;

namespace ui {

// A block of cells in the forms spreadsheets put on the clipboard and read
// back, so that a paste gives the same cells with the same values.

// Tab-separated lines, each ending in a line break; a value holding a tab, a
// line break or a quote is put in quotes, its quotes doubled.
QString delimitedText(const QList<QStringList>& rows);
// An HTML table of the rows, the first row as column titles if asked; spaces,
// tabs and line breaks inside a value are kept.
QString htmlTable(const QList<QStringList>& rows, bool firstRowTitles);
// Both forms, for the clipboard.
std::unique_ptr<QMimeData> clipboardData(const QList<QStringList>& rows, bool firstRowTitles);

} // namespace ui
