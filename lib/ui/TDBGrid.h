#pragma once

#include "CellFormat.h"

#include <QTableView>

namespace ui {

class DataSetModel;
class TDataSource;

// A data-aware grid, as the classic one: a title row, an indicator column,
// in-place editing, Tab from cell to cell, adjustable column widths, and rows
// posted one at a time when the user leaves them or the grid.  Insert adds a
// row, Down on the last row appends one, Ctrl+Delete deletes after a
// confirmation, Esc cancels the cell and then the row, Ctrl+C copies the
// selection as tab-separated text.  The edit state is the row set's: the grid
// only asks it to post or cancel, and whether anything is pending.  Columns
// open fitted to the rows read so far; screen readers hear what the listing
// shows and how many rows it holds.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    TDataSource* DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource* dataSource);
    void setFieldFormat(const QString& column, FieldFormat format);
    DataSetModel* dataModel() const { return m_model; }
    // What the next listing shows, in words ("Items priced under 100").
    void setListingTitle(const QString& title);

    // Hands the open cell editor's text to the row set.
    void commitEditor();
    // Posts a pending change; throws when the engine refuses it.
    void postPending();
    // Drops a pending change, and any entry still in an open editor.
    void discardPending();
    // Said after the refusal when a new row cannot be saved in this listing:
    // where else rows can be added.
    void setNewRowAdvice(const QString& advice) { m_newRowAdvice = advice; }
    // The selected cells as tab-separated lines.
    QString selectionAsText() const;
    void doItemsLayout() override;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void insertAt(int row, int column);
    void deleteCurrent();
    void copySelection() const;
    void returnTo(int row, int column);
    // Posts a pending change; when it is refused says why and how to get out.
    bool postOrExplain();
    void explain(const std::exception& refusal);
    void showCurrentRow();
    void fitColumns();
    void describe();
    void noteRowsInserted(int first);
    // The next layout of the cells lays out and paints them all.
    void layoutEverything();

    // Why the next layout of the cells is due.  Rows that arrived below the
    // last one in view change only the scroll bar: the cells in view are not
    // painted again each time a large result grows.
    enum class LayoutReason { None, RowsBelowView, Other };

    DataSetModel* m_model;
    TDataSource* m_dataSource = nullptr;
    bool m_returning = false;
    QString m_listingTitle;
    QString m_newRowAdvice;
    LayoutReason m_layoutReason = LayoutReason::None;
};

} // namespace ui
