#include "DataSetModel.h"

#include "DbError.h"
#include "OutOfMemory.h"
#include "RowSet.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TDataSource.h"

#include <QFont>
#include <chrono>
#include <climits>
#include <utility>

namespace ui {

namespace {

// Well under a frame, so painting and input go on while rows arrive.
constexpr std::chrono::microseconds FetchSlice{2000};
// How often rows fetched in the background are shown.  A view told of new rows
// does work in proportion to all its rows (Qt's header places every row again),
// so a large result is shown in steps rather than after every slice.
constexpr qint64 ShowArrivalsEveryMs = 100;
// How often a fetch paused by a wait for a lock looks whether it may go on.
constexpr int PausedFetchMs = 50;

bool isTextColumn(const db::Column& column, const db::Value& current)
{
    const QString type = QString::fromStdString(column.declaredType).toUpper();
    if (type.isEmpty())
        return std::holds_alternative<std::string>(current);
    return type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT");
}

} // namespace

template <typename Step> bool DataSetModel::reporting(Step&& step) noexcept
{
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        try {
            emit failed(QString::fromStdString(db::messageOf(error)));
        } catch (...) {
            // Out of memory even for the message: nothing can be said.
        }
    } catch (...) {
        emit failed(QStringLiteral("An unexpected error occurred"));
    }
    return false;
}

DataSetModel::DataSetModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    m_fetchTimer.setInterval(0);
    connect(&m_fetchTimer, &QTimer::timeout, this, &DataSetModel::fetchInBackground);
}

void DataSetModel::setDataSource(TDataSource* dataSource)
{
    if (m_dataSource)
        disconnect(m_dataSource, nullptr, this, nullptr);
    closing();
    m_dataSource = dataSource;
    if (!m_dataSource)
        return;
    connect(m_dataSource, &TDataSource::opened, this, &DataSetModel::opened);
    connect(m_dataSource, &TDataSource::closing, this, &DataSetModel::closing);
    connect(m_dataSource, &TDataSource::appended, this, &DataSetModel::rowsAppended);
    connect(m_dataSource, &TDataSource::inserted, this, &DataSetModel::rowInserted);
    connect(m_dataSource, &TDataSource::removed, this, &DataSetModel::rowRemoved);
    connect(m_dataSource, &TDataSource::pendingChanged, this, &DataSetModel::rowPendingChanged);
    if (m_dataSource->DataSet() && m_dataSource->DataSet()->Active())
        opened();
}

void DataSetModel::setFieldFormat(const QString& column, FieldFormat format)
{
    m_formats.insert(column.toLower(), format);
    matchColumnFormats();
}

FieldFormat DataSetModel::fieldFormat(int column) const
{
    return column >= 0 && column < static_cast<int>(m_columnFormats.size())
               ? m_columnFormats[static_cast<size_t>(column)]
               : FieldFormat::Plain;
}

bool DataSetModel::numericColumn(int column) const
{
    return column >= 0 && column < static_cast<int>(m_numericColumns.size()) &&
           m_numericColumns[static_cast<size_t>(column)];
}

void DataSetModel::matchColumnFormats()
{
    // Worked out once per result, not for every painted cell.
    m_columnFormats.clear();
    m_numericColumns.clear();
    if (!m_rowSet)
        return;
    int index = 0;
    for (const db::Column& column : m_rowSet->columns()) {
        // A table column by its name in the table, a computed one by its title.
        const std::string& key = column.origin.empty() ? column.name : column.origin;
        m_columnFormats.push_back(
            m_formats.value(QString::fromStdString(key).toLower(), FieldFormat::Plain));
        m_numericColumns.push_back(
            !column.declaredType.empty()
                ? numericDeclaredType(QString::fromStdString(column.declaredType))
                : firstValueIsNumber(index));
        ++index;
    }
}

bool DataSetModel::firstValueIsNumber(int column) const
{
    // A computed column has no declared type: its first value read tells.
    for (size_t row = 0; row < m_rowSet->rowCount(); ++row) {
        const db::Value value = m_rowSet->value(row, column);
        if (!db::isNull(value))
            return isNumber(value);
    }
    return false;
}

void DataSetModel::opened()
{
    beginResetModel();
    m_rowSet = m_dataSource->DataSet()->rowSet();
    matchColumnFormats();
    m_rowCount = m_rowSet ? static_cast<int>(m_rowSet->rowCount()) : 0;
    m_currentRow = m_rowCount > 0 ? 0 : -1;
    // Before the views hear of the reset: what they say of the count then
    // must be about this result, not the one before.
    m_toldAllArrived = !m_rowSet || m_rowSet->fetchedAll();
    endResetModel();
    m_sinceShown.start();
    if (m_rowSet && !m_rowSet->fetchedAll())
        m_fetchTimer.start();
}

void DataSetModel::closing()
{
    m_fetchTimer.stop();
    if (!m_rowSet)
        return;
    beginResetModel();
    m_rowSet = nullptr;
    m_columnFormats.clear();
    m_numericColumns.clear();
    m_rowCount = 0;
    m_currentRow = -1;
    endResetModel();
}

void DataSetModel::rowsAppended(qsizetype, qsizetype)
{
    if (m_rowSet && !m_holdArrivals)
        showArrivedRows();
}

int DataSetModel::arrivedRows() const
{
    // Views count rows in int; a result beyond that shows its first INT_MAX rows.
    return static_cast<int>(std::min<size_t>(m_rowSet->rowCount(), INT_MAX));
}

void DataSetModel::showArrivedRows()
{
    m_sinceShown.restart();
    const int arrived = arrivedRows();
    if (arrived > m_rowCount) {
        beginInsertRows({}, m_rowCount, arrived - 1);
        m_rowCount = arrived;
        endInsertRows();
    }
    // Also when the last fetch met only the end: nothing else would say so.
    if (m_rowSet->fetchedAll() && !std::exchange(m_toldAllArrived, true))
        emit allRowsArrived();
}

void DataSetModel::rowInserted(qsizetype row)
{
    if (!m_rowSet || m_rowCount == INT_MAX)
        return;
    // Among rows not shown yet: it is shown with them, as they stand now.
    if (row > m_rowCount) {
        showArrivedRows();
        return;
    }
    beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
    ++m_rowCount;
    endInsertRows();
}

void DataSetModel::rowRemoved(qsizetype row)
{
    if (!m_rowSet || row >= m_rowCount)
        return;
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
    --m_rowCount;
    endRemoveRows();
}

void DataSetModel::rowPendingChanged(qsizetype row)
{
    if (!m_rowSet)
        return;
    if (row < m_rowCount) {
        const int r = static_cast<int>(row);
        emit dataChanged(index(r, 0), index(r, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, r, r);
    }
}

bool DataSetModel::connectionWaiting() const
{
    return m_dataSource && m_dataSource->DataSet() &&
           m_dataSource->DataSet()->Connection().waiting();
}

void DataSetModel::fetchSlice(ShowArrivals when)
{
    // The rows read before a failure are shown; the failure ends fetching for good.
    m_holdArrivals = when == ShowArrivals::InSteps;
    try {
        m_rowSet->fetchFor(FetchSlice);
    } catch (...) {
        m_holdArrivals = false;
        m_fetchTimer.stop();
        showArrivedRows();
        throw;
    }
    m_holdArrivals = false;
    if (m_rowSet->fetchedAll()) {
        m_fetchTimer.stop();
        showArrivedRows();
    }
}

void DataSetModel::fetchInBackground()
{
    if (!m_rowSet || m_rowSet->fetchedAll()) {
        m_fetchTimer.stop();
        return;
    }
    // Showing rows is a tick of its own: the views' work for it, and their
    // repaint, then do not come on top of a slice of fetching.
    if (arrivedRows() > m_rowCount && m_sinceShown.elapsed() >= ShowArrivalsEveryMs) {
        showArrivedRows();
        return;
    }
    // Inside another step's wait for a lock the connection is not ours to use:
    // the next tick comes a little later and fetches then.
    if (connectionWaiting()) {
        m_fetchTimer.setInterval(PausedFetchMs);
        return;
    }
    m_fetchTimer.setInterval(0);
    reporting([&] { fetchSlice(ShowArrivals::InSteps); });
}

void DataSetModel::fetchAll()
{
    if (!m_rowSet)
        return;
    requireIdle();
    try {
        m_rowSet->fetchAll();
    } catch (...) {
        m_fetchTimer.stop();
        throw;
    }
}

void DataSetModel::requireIdle() const
{
    if (m_dataSource && m_dataSource->DataSet())
        m_dataSource->DataSet()->Connection().requireIdle();
}

void DataSetModel::setCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    const int previous = m_currentRow;
    m_currentRow = row;
    if (previous >= 0 && previous < m_rowCount)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (row >= 0 && row < m_rowCount)
        emit headerDataChanged(Qt::Vertical, row, row);
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_rowSet ? 0 : m_rowSet->columnCount();
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    // Views may ask about a row that has just gone, before they are told.
    if (!m_rowSet || !index.isValid() || static_cast<size_t>(index.row()) >= m_rowSet->rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::EditRole:
    case Qt::TextAlignmentRole:
    case Qt::FontRole:
    case NullRole:
        break;
    default:
        return {};
    }
    const auto row = static_cast<size_t>(index.row());
    if (role == Qt::EditRole)
        return editText(m_rowSet->value(row, index.column()));
    // Every other role looks at the value in place: a cell may hold megabytes.
    const db::CellView cell = m_rowSet->shownCell(row, index.column());
    const bool null = cell.type == db::CellType::Null;
    switch (role) {
    case Qt::TextAlignmentRole:
        // By the column, not the value: a null or a pending entry lines up with the rest.
        return QVariant(numericColumn(index.column()) ? Qt::AlignRight | Qt::AlignVCenter
                                                      : Qt::AlignLeft | Qt::AlignVCenter);
    case NullRole:
        return null;
    case Qt::FontRole:
        if (null) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    default:
        return shownText(row, index.column());
    }
}

QString DataSetModel::shownText(size_t row, int column) const
{
    const db::CellView cell = m_rowSet->shownCell(row, column);
    // A pending entry in a number column shows as the number it will be.
    if (cell.type == db::CellType::Text && numericColumn(column))
        return displayText(asColumnNumber(m_rowSet->value(row, column)), fieldFormat(column));
    return displayText(cell, fieldFormat(column));
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_rowSet || !index.isValid() || role != Qt::EditRole ||
        static_cast<size_t>(index.row()) >= m_rowSet->rowCount())
        return false;
    bool changed = false;
    reporting([&] {
        const auto row = static_cast<size_t>(index.row());
        const db::Value current = m_rowSet->value(row, index.column());
        const QString entry = value.toString();
        // An editor closed without a change must not start an edit of the row.
        if (entry == editText(current) && !db::isNull(current))
            return;
        if (db::isNull(current) && entry.isEmpty())
            return;
        const auto& column = m_rowSet->columns().at(static_cast<size_t>(index.column()));
        const db::Value entered =
            entryValue(entry, isTextColumn(column, current), fieldFormat(index.column()));
        if (m_rowSet->State() == db::TDataSetState::dsBrowse || m_rowSet->editRow() != row)
            requireIdle();
        m_rowSet->Edit(row);
        m_rowSet->setField(index.column(), entered);
        changed = true;
    });
    return changed;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_rowSet)
        return {};
    if (orientation == Qt::Horizontal) {
        // The tooltip shows a title cut by a narrow column whole.
        if ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && section >= 0 &&
            section < m_rowSet->columnCount())
            return QString::fromStdString(m_rowSet->columns()[static_cast<size_t>(section)].name);
        return {};
    }
    const bool pendingHere = m_rowSet->State() != db::TDataSetState::dsBrowse &&
                             m_rowSet->editRow() == static_cast<size_t>(section);
    if (role == Qt::DisplayRole) {
        if (pendingHere)
            return m_rowSet->State() == db::TDataSetState::dsInsert ? QStringLiteral("*")
                                                                    : QStringLiteral("I");
        return section == m_currentRow ? QStringLiteral("\u25B6") : QString();
    }
    if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
        // Which row, as a screen reader should say it when the user reaches it.
        QString text = rowPlace(section);
        if (pendingHere)
            text += m_rowSet->State() == db::TDataSetState::dsInsert
                        ? QStringLiteral(", new row")
                        : QStringLiteral(", being edited");
        return text;
    }
    return {};
}

QString DataSetModel::rowPlace(int row) const
{
    return countSoFar(QStringLiteral("Row %1 of %2").arg(row + 1).arg(m_rowCount));
}

QString DataSetModel::countSoFar(const QString& counted) const
{
    if (complete())
        return counted;
    return counted + QStringLiteral(" so far, more arriving");
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    // Views may ask about a row that has just gone, before they are told.
    if (!index.isValid() || !m_rowSet || static_cast<size_t>(index.row()) >= m_rowSet->rowCount())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const auto value = m_rowSet->cell(static_cast<size_t>(index.row()), index.column());
    if (m_rowSet->canModify() && value.type != db::CellType::Blob)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DataSetModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_rowSet && (!m_rowSet->fetchedAll() || arrivedRows() > m_rowCount);
}

void DataSetModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // The view has reached the end of what it shows: what has arrived, and more, at once.
    if (!m_rowSet->fetchedAll() && !connectionWaiting())
        reporting([&] { fetchSlice(ShowArrivals::AtOnce); });
    else
        showArrivedRows();
}

bool DataSetModel::fetchSliceNow()
{
    if (!m_rowSet || m_rowSet->fetchedAll() || connectionWaiting())
        return false;
    return reporting([&] { fetchSlice(ShowArrivals::InSteps); });
}

void DataSetModel::showArrived()
{
    if (m_rowSet)
        showArrivedRows();
}

bool DataSetModel::readingDone() const
{
    return !m_rowSet || m_rowSet->fetchedAll();
}

bool DataSetModel::readingCutShort() const
{
    return m_rowSet && m_rowSet->cutShort();
}

int DataSetModel::arrivedRowCount() const
{
    return m_rowSet ? arrivedRows() : 0;
}

bool DataSetModel::cellContains(int row, int column, const QString& text) const
{
    if (!m_rowSet || row < 0 || static_cast<size_t>(row) >= m_rowSet->rowCount() || column < 0 ||
        column >= m_rowSet->columnCount())
        return false;
    return shownText(static_cast<size_t>(row), column).contains(text, Qt::CaseInsensitive);
}

bool DataSetModel::canModify() const
{
    return m_rowSet && m_rowSet->canModify();
}

QString DataSetModel::readOnlyReason() const
{
    return m_rowSet ? QString::fromStdString(m_rowSet->readOnlyReason()) : QString();
}

QString DataSetModel::fileRefusal() const
{
    if (!m_rowSet || !m_dataSource || !m_dataSource->DataSet())
        return {};
    return QString::fromStdString(m_dataSource->DataSet()->Connection().EditRefusal());
}

bool DataSetModel::hasPendingChange() const
{
    return m_rowSet && m_rowSet->pending();
}

void DataSetModel::finishPending()
{
    if (!m_rowSet)
        return;
    requireIdle();
    m_rowSet->CheckBrowseMode();
}

void DataSetModel::cancelPending()
{
    if (m_rowSet)
        m_rowSet->Cancel();
}

int DataSetModel::insertRowAt(int row)
{
    if (!m_rowSet)
        return -1;
    return static_cast<int>(m_rowSet->Insert(static_cast<size_t>(std::max(row, 0))));
}

void DataSetModel::deleteRowAt(int row)
{
    if (m_rowSet && row >= 0 && row < m_rowCount)
        m_rowSet->Delete(static_cast<size_t>(row));
}

bool DataSetModel::isNewRow(int row) const
{
    return m_rowSet && m_rowSet->State() == db::TDataSetState::dsInsert &&
           static_cast<int>(m_rowSet->editRow()) == row;
}

QString DataSetModel::insertRefusal() const
{
    return m_rowSet ? QString::fromStdString(m_rowSet->insertRefusal()) : QString();
}

} // namespace ui
