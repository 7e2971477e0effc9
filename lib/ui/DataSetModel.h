#pragma once

#include "CellFormat.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QTimer>
#include <vector>

namespace db {
class RowSet;
}

namespace ui {

class TDataSource;

// True for a cell that holds no value, so that the view can set it apart in its own colours.
constexpr int NullRole = Qt::UserRole + 1;

// Translates between grid cells and the row set of the data source's query:
// values to texts and back, and row set changes to model signals.  Rows beyond
// the first screen arrive in the background, a couple of milliseconds at a
// time, so the window stays responsive while a large result comes in.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);

    void setDataSource(TDataSource* dataSource);
    db::RowSet* rowSet() const { return m_rowSet; }

    // Formats by table column name, or by title for computed columns, without regard to case.
    void setFieldFormat(const QString& column, FieldFormat format);
    FieldFormat fieldFormat(int column) const;
    // Numeric columns are aligned right, nulls in them too.
    bool numericColumn(int column) const;

    // The row marked by the indicator column.
    void setCurrentRow(int row);
    int currentRow() const { return m_currentRow; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Editing operations; each throws db::Error when the row set refuses.
    bool hasPendingChange() const;
    // Posts the pending change, or drops a new row left untouched.
    void finishPending();
    void cancelPending();
    void insertRowAt(int row);
    void deleteRowAt(int row);
    void fetchAll();

signals:
    void pendingStateChanged();

private:
    void opened();
    void closing();
    void fetchInBackground();
    void syncFetchedRows();
    void rowsChangedAt(int row);
    void matchColumnFormats();
    bool firstValueIsNumber(int column) const;
    // Ends a pending change before working on `row`; returns where that row is afterwards.
    int finishPendingBefore(int row);

    TDataSource* m_dataSource = nullptr;
    db::RowSet* m_rowSet = nullptr;
    int m_rowCount = 0;
    int m_currentRow = -1;
    QHash<QString, FieldFormat> m_formats;
    std::vector<FieldFormat> m_columnFormats; // m_formats matched to the open result's columns
    std::vector<bool> m_numericColumns;
    QTimer m_fetchTimer;
};

} // namespace ui
