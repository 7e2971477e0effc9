#pragma once

#include "CellFormat.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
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
// values to texts and back, and the row set's row events to model signals.
// It keeps no edit state: the row set is its one owner.  It opens no dialog:
// what fails in its own work (an entry handed over by an editor, a fetch in
// the background) is reported through `failed`, for the view to show; the
// editing calls throw to their caller.  Rows beyond
// the first screen arrive in the background, a couple of milliseconds at a
// time, so the window stays responsive while a large result comes in; the
// views are told of them in steps, so the rows they count may trail the row
// set's, always by rows at its end.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);

    void setDataSource(TDataSource* dataSource);
    db::RowSet* rowSet() const { return m_rowSet; }

    // Whether a listing is open, and what the view may do with it.
    bool hasListing() const { return m_rowSet != nullptr; }
    bool canModify() const;
    // Empty when the rows can be changed, otherwise why not.
    QString readOnlyReason() const;
    // Empty unless the data file itself cannot be written, whatever the listing.
    QString fileRefusal() const;
    // Every row of the result is read and the views count it (also when there is no listing).
    bool complete() const { return !m_rowSet || m_toldAllArrived; }
    // Where a row stands, in words: "Row 16 of 42", and while rows still
    // arrive "Row 16 of 42 so far, more arriving".
    QString rowPlace(int row) const;
    // A text that counts the rows ("42 rows"), said to be a count so far while rows still arrive.
    QString countSoFar(const QString& counted) const;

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

    // Editing operations, all kept by the row set; each throws db::Error when it refuses.
    bool hasPendingChange() const;
    // Posts the pending change, or drops a new row left untouched.
    void finishPending();
    void cancelPending();
    // Returns where the new row stands.
    int insertRowAt(int row);
    void deleteRowAt(int row);
    // A row being inserted, not yet in the table.
    bool isNewRow(int row) const;
    // Empty when a new row could be saved, otherwise why not.
    QString insertRefusal() const;
    void fetchAll();

    // For a search that goes beyond the rows the views count: the rows read
    // so far, a cell's text as shown, reading on, and showing what was read.
    int arrivedRowCount() const;
    // No more rows will arrive: all were read, fetching failed, or no listing is open.
    bool readingDone() const;
    // Fetching failed or was cancelled: rows the result has are missing from the listing.
    bool readingCutShort() const;
    bool cellContains(int row, int column, const QString& text) const;
    // Reads a slice of rows at once; false when nothing more can be read now
    // (all is read, or the connection is busy with another step's wait).
    bool fetchSliceNow();
    void showArrived();

signals:
    // The result is complete and the views count every row of it.
    void allRowsArrived();
    // Something the model did on its own failed; the message is for the user.
    void failed(const QString& message);

private:
    void opened();
    void closing();
    void fetchInBackground();
    enum class ShowArrivals { AtOnce, InSteps };
    // One slice of fetching; the rows read are shown even when it fails.
    void fetchSlice(ShowArrivals when);
    // Rows the views may count now, and telling them of those not yet told.
    int arrivedRows() const;
    void showArrivedRows();
    bool connectionWaiting() const;
    // Runs a step of the model's own; a failure goes to `failed`.
    template <typename Step> bool reporting(Step&& step) noexcept;
    QString shownText(size_t row, int column) const;
    // Throws while the connection waits for a lock inside another step.
    void requireIdle() const;
    // The row set's events, as Qt's model signals.
    void rowsAppended(qsizetype first, qsizetype count);
    void rowInserted(qsizetype row);
    void rowRemoved(qsizetype row);
    void rowPendingChanged(qsizetype row);
    void matchColumnFormats();
    bool firstValueIsNumber(int column) const;

    TDataSource* m_dataSource = nullptr;
    db::RowSet* m_rowSet = nullptr;
    int m_rowCount = 0;          // as told to the views
    bool m_holdArrivals = false; // inside a background slice, whose end decides
    QElapsedTimer m_sinceShown;
    bool m_toldAllArrived = false;
    int m_currentRow = -1;
    QHash<QString, FieldFormat> m_formats;
    std::vector<FieldFormat> m_columnFormats; // m_formats matched to the open result's columns
    std::vector<bool> m_numericColumns;
    QTimer m_fetchTimer;
};

} // namespace ui
