#pragma once

#include "CellFormat.h"

#include <QTableView>
#include <functional>

class QAbstractButton;

namespace ui {

class DataSetModel;
class GridSearch;
class TDataSource;

// A data-aware grid, as the classic one: a title row, an indicator column,
// in-place editing, Tab from cell to cell, adjustable column widths, and rows
// posted one at a time when the user leaves them or the grid.  Insert adds a
// row, Down or Tab at the end appends one, Ctrl+Delete deletes after a
// confirmation, Esc or Ctrl+Z cancels the cell and then the row, Ctrl+C copies
// the selection as a spreadsheet's text and table (Ctrl+Shift+C with the
// column titles first), Ctrl+F finds a text and F3 finds it again, Ctrl+End goes to the last
// row also of a result still arriving.  The edit state is the model's: the
// grid only asks it to post or cancel, and whether anything is pending; what
// fails in the model is shown here.  Columns open fitted to the rows read so
// far; screen readers hear what the listing shows, how many rows it holds and
// which row is current, which the top-left corner also shows as a tooltip.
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
    // where else rows can be added; asked each time, and empty where that
    // cannot work either.
    void setNewRowAdvice(std::function<QString()> advice) { m_newRowAdvice = std::move(advice); }
    // The selected cells as a spreadsheet's text (tab-separated lines, a
    // value holding a tab, a line break or a quote in quotes), the column
    // titles first if asked.
    QString selectionAsText(bool withTitles = false) const;
    // What the top-left corner says: where the current row stands ("Row 16 of 42").
    QString whereText() const;
    // Asks for a text with the prompt and goes to the next cell that shows it.
    void find();
    // Goes to the next cell that shows the text last asked for.
    void findNext();
    // True while Ctrl+End waits for the last rows of a result to arrive.
    bool goingToEnd() const { return m_goingToEnd; }
    void doItemsLayout() override;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyboardSearch(const QString& search) override;

private:
    void insertAt(int row, int column);
    void deleteCurrent();
    // The selected block, row by row, with the column titles first if asked.
    QList<QStringList> selectedCells(bool withTitles) const;
    // As text and as an HTML table, which spreadsheets paste cell for cell.
    void copySelection(bool withTitles) const;
    // Tab on the last cell: what Down does there, never back to the first cell.
    bool atLastCell() const;
    void tabAtEnd();
    // Whether Down or Tab at the end acts: adds a row, or says why it cannot.
    bool newRowAtEndAnswers() const;
    // Tells a screen reader where the focus is, when it stays where it was.
    void announceCurrent();
    void goToEnd();
    // A key, a click, a wheel turn or an editor opened: the user decides where
    // to be, so neither Ctrl+End nor a search still running moves the current
    // cell after it (which would also post a half-typed entry).
    void userTookOver();
    void stopGoingToEnd();
    // The busy pointer while the grid goes to the end or searches.
    void showBusy();
    void arrivedAtEnd();
    void found(int row, int column, bool wrapped);
    void updateCorner();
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
    std::function<QString()> m_newRowAdvice;
    GridSearch* m_search;
    QString m_findText;
    QAbstractButton* m_corner = nullptr;
    bool m_goingToEnd = false;
    LayoutReason m_layoutReason = LayoutReason::None;
    bool m_keyRefused = false; // the key just typed was refused, and the user told why
};

} // namespace ui
