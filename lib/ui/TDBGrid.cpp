#include "TDBGrid.h"

#include "CellDelegate.h"
#include "ClipboardTable.h"
#include "DataSetModel.h"
#include "ErrorDisplay.h"
#include "FindPrompt.h"
#include "GridSearch.h"
#include "MessageDialogs.h"
#include "TDataSource.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <cmath>
#include <utility>

namespace ui {

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent)
    , m_model(new DataSetModel(this))
    , m_search(new GridSearch(m_model, this))
{
    setModel(m_model);
    // The model opens no dialog: what fails in it is shown here.
    connect(m_model, &DataSetModel::failed, this,
            [](const QString& message) { showError(message); });
    // The search reports from its timer: what throws there is shown, not thrown on.
    connect(m_search, &GridSearch::found, this, [this](int row, int column, bool wrapped) {
        guarded([&] { found(row, column, wrapped); });
    });
    connect(m_search, &GridSearch::notFound, this, [this](const QString& text) {
        guarded([&] {
            showBusy();
            ShowMessage(QStringLiteral("No cell shows \"%1\"").arg(text));
        });
    });
    connect(m_search, &GridSearch::abandoned, this, &TDBGrid::showBusy);
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setSelectionMode(ContiguousSelection);
    setSelectionBehavior(SelectItems);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    // A title wider than its column ends in an ellipsis instead of losing both ends.
    horizontalHeader()->setTextElideMode(Qt::ElideRight);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Fixed row height: nothing measures every row of a large result.
    QHeaderView* indicator = verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(fontMetrics().height() + 6);
    indicator->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("MM")));
    indicator->setDefaultAlignment(Qt::AlignCenter);
    indicator->setHighlightSections(false);
    connect(m_model, &DataSetModel::modelReset, this, [this] {
        fitColumns();
        if (m_model->rowCount() > 0 && m_model->columnCount() > 0)
            setCurrentIndex(m_model->index(0, 0));
    });
    setAccessibleName(QStringLiteral("Listing"));
    connect(m_model, &DataSetModel::modelReset, this, &TDBGrid::describe);
    connect(m_model, &DataSetModel::rowsInserted, this, &TDBGrid::describe);
    connect(m_model, &DataSetModel::rowsRemoved, this, &TDBGrid::describe);
    connect(m_model, &DataSetModel::allRowsArrived, this, &TDBGrid::describe);
    describe();
    // The current cell moves with its row when rows above it come or go; the
    // indicator follows.
    connect(m_model, &DataSetModel::rowsInserted, this, &TDBGrid::showCurrentRow);
    connect(m_model, &DataSetModel::rowsRemoved, this, &TDBGrid::showCurrentRow);
    connect(m_model, &DataSetModel::rowsInserted, this,
            [this](const QModelIndex&, int first) { noteRowsInserted(first); });
    for (const auto signal : {&DataSetModel::rowsRemoved, &DataSetModel::columnsInserted,
                              &DataSetModel::columnsRemoved})
        connect(m_model, signal, this, &TDBGrid::layoutEverything);
    connect(m_model, &DataSetModel::modelReset, this, &TDBGrid::layoutEverything);
    connect(m_model, &DataSetModel::layoutChanged, this, &TDBGrid::layoutEverything);

    connect(m_model, &DataSetModel::modelReset, this, &TDBGrid::stopGoingToEnd);
    // A click on a title or a row's indicator is the user's choice of place too.
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()})
        connect(header, &QHeaderView::sectionPressed, this, &TDBGrid::userTookOver);
    connect(m_model, &DataSetModel::allRowsArrived, this, &TDBGrid::arrivedAtEnd);
    // The corner button (it selects every cell) says where the user is.
    m_corner = findChild<QAbstractButton*>();
    connect(m_model, &DataSetModel::modelReset, this, &TDBGrid::updateCorner);
    connect(m_model, &DataSetModel::allRowsArrived, this, &TDBGrid::updateCorner);
    connect(m_model, &DataSetModel::rowsInserted, this, &TDBGrid::updateCorner);
    connect(m_model, &DataSetModel::rowsRemoved, this, &TDBGrid::updateCorner);
    updateCorner();
}

void TDBGrid::layoutEverything()
{
    m_layoutReason = LayoutReason::Other;
}

void TDBGrid::noteRowsInserted(int first)
{
    // Worked out from the scroll bar and the fixed row height: asking the view
    // which row is last in view would place every row again.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    const int scrolled = verticalScrollBar()->value();
    const int top = verticalScrollMode() == ScrollPerItem ? scrolled : scrolled / rowHeight;
    const int lastInView = top + viewport()->height() / rowHeight + 1;
    if (first <= lastInView)
        m_layoutReason = LayoutReason::Other;
    else if (m_layoutReason == LayoutReason::None)
        m_layoutReason = LayoutReason::RowsBelowView;
}

void TDBGrid::doItemsLayout()
{
    if (std::exchange(m_layoutReason, LayoutReason::None) == LayoutReason::RowsBelowView) {
        updateGeometries();
        return;
    }
    QTableView::doItemsLayout();
}

void TDBGrid::showCurrentRow()
{
    m_model->setCurrentRow(currentIndex().row());
    updateCorner();
}

QString TDBGrid::whereText() const
{
    if (!m_model->hasListing())
        return QStringLiteral("No listing open");
    const QModelIndex current = currentIndex();
    if (current.isValid())
        return m_model->rowPlace(current.row());
    return m_model->countSoFar(QStringLiteral("No row of %1").arg(m_model->rowCount()));
}

void TDBGrid::updateCorner()
{
    if (!m_corner)
        return;
    const QString text = whereText();
    if (m_corner->toolTip() == text)
        return;
    m_corner->setToolTip(text);
    m_corner->setAccessibleName(text);
}

void TDBGrid::setListingTitle(const QString& title)
{
    m_listingTitle = title;
    describe();
}

void TDBGrid::describe()
{
    QString text;
    if (!m_model->hasListing()) {
        text = QStringLiteral("No listing open");
    } else {
        const int count = m_model->rowCount();
        text = (m_listingTitle.isEmpty() ? QStringLiteral("Listing") : m_listingTitle) +
               QStringLiteral(": ") +
               m_model->countSoFar(count == 1 ? QStringLiteral("1 row")
                                              : QStringLiteral("%1 rows").arg(count));
    }
    if (text != accessibleDescription())
        setAccessibleDescription(text);
}

void TDBGrid::fitColumns()
{
    // Measured on the rows read so far; a wider result cannot take more than the grid shows.
    constexpr int MostRowsMeasured = 2000;
    const int room =
        std::max(0, width() - 2 * frameWidth() - verticalHeader()->sizeHint().width() -
                        style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    const int margins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
        (showGrid() ? 1 : 0);
    const int rows = std::min(m_model->rowCount(), MostRowsMeasured);
    // Fractional widths, rounded up: the cell lays its text out unrounded and
    // cuts it at the first fraction of a pixel too many.
    const QFontMetricsF plain(font());
    QFont italic = font();
    italic.setItalic(true);
    const QFontMetricsF dimmed(italic);
    for (int column = 0; column < m_model->columnCount(); ++column) {
        int wanted = horizontalHeader()->sectionSizeHint(column);
        for (int row = 0; row < rows && wanted < room; ++row) {
            const QModelIndex cell = m_model->index(row, column);
            // More characters than pixels of room cannot fit whatever the font.
            const QString text = cell.data(Qt::DisplayRole).toString().left(room + 1);
            const QFontMetricsF& metrics = cell.data(NullRole).toBool() ? dimmed : plain;
            wanted = std::max(wanted, static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) +
                                          1 + margins);
        }
        setColumnWidth(column, std::min(wanted, room));
    }
}

void TDBGrid::setDataSource(TDataSource* dataSource)
{
    if (m_dataSource)
        disconnect(m_dataSource, nullptr, this, nullptr);
    m_dataSource = dataSource;
    m_model->setDataSource(dataSource);
    if (m_dataSource)
        connect(m_dataSource, &TDataSource::updateRecord, this, &TDBGrid::commitEditor);
}

void TDBGrid::setFieldFormat(const QString& column, FieldFormat format)
{
    m_model->setFieldFormat(column, format);
}

void TDBGrid::commitEditor()
{
    if (state() != EditingState)
        return;
    const QModelIndex index = currentIndex();
    QWidget* editor = indexWidget(index);
    if (!editor) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && isAncestorOf(focused) && focused != viewport())
            editor = focused;
    }
    if (!editor)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::postPending()
{
    commitEditor();
    m_model->finishPending();
}

void TDBGrid::discardPending()
{
    if (state() == EditingState) {
        if (QWidget* editor = indexWidget(currentIndex()))
            closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        else if (QWidget* focused = QApplication::focusWidget();
                 focused && isAncestorOf(focused) && focused != viewport())
            closeEditor(focused, QAbstractItemDelegate::RevertModelCache);
    }
    m_model->cancelPending();
}

void TDBGrid::explain(const std::exception& refusal)
{
    QString text = QString::fromUtf8(refusal.what());
    if (m_model->hasPendingChange()) {
        if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
        text += QStringLiteral(" Press Esc to discard the change");
    }
    showError(text);
}

bool TDBGrid::postOrExplain()
{
    try {
        m_model->finishPending();
        return true;
    } catch (const std::exception& refusal) {
        explain(refusal);
    }
    return false;
}

void TDBGrid::returnTo(int row, int column)
{
    // The selection model is mid-change here; move back once it has finished.
    QTimer::singleShot(0, this, [this, row, column] {
        if (row < 0 || row >= m_model->rowCount())
            return;
        m_returning = true;
        setCurrentIndex(m_model->index(row, std::max(column, 0)));
        m_returning = false;
    });
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Leaving a row posts it.  An untouched new row above is dropped instead,
    // and the current cell moves up with the row the user chose.
    if (!m_returning && previous.isValid() && current.row() != previous.row() &&
        m_model->hasPendingChange() && !postOrExplain()) {
        returnTo(previous.row(), previous.column());
        return;
    }
    showCurrentRow();
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool byUser =
        trigger == DoubleClicked || trigger == EditKeyPressed || trigger == AnyKeyPressed;
    if (byUser)
        userTookOver();
    if (byUser && index.isValid() && m_model->hasListing() && !m_model->canModify()) {
        // Say why instead of ignoring the key or click.
        if (trigger != AnyKeyPressed || !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
            m_keyRefused = trigger == AnyKeyPressed;
            showError(m_model->readOnlyReason());
        }
        return false;
    }
    return QTableView::edit(index, trigger, event);
}

void TDBGrid::keyboardSearch(const QString& search)
{
    // A key refused as an entry does nothing else: it would go on to the next
    // cell that starts with it, behind the box that says why.
    if (std::exchange(m_keyRefused, false))
        return;
    QTableView::keyboardSearch(search);
}

void TDBGrid::insertAt(int row, int column)
{
    try {
        // Said at once, before the user types a row that could never be saved.
        if (QString refusal = m_model->insertRefusal(); !refusal.isEmpty()) {
            if (const QString advice = m_newRowAdvice ? m_newRowAdvice() : QString();
                !advice.isEmpty())
                refusal += QStringLiteral(". ") + advice;
            showError(refusal);
            return;
        }
        const int inserted = m_model->insertRowAt(row);
        m_returning = true;
        setCurrentIndex(m_model->index(inserted, std::max(column, 0)));
        m_returning = false;
        showCurrentRow();
    } catch (const std::exception& refusal) {
        m_returning = false;
        explain(refusal);
    }
}

void TDBGrid::deleteCurrent()
{
    // An entry still in the cell's editor becomes part of the row, which is
    // then deleted as it was read.
    commitEditor();
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !m_model->hasListing())
        return;
    if (!m_model->canModify()) {
        showError(m_model->readOnlyReason());
        return;
    }
    try {
        // A row not yet in the table is only dropped, so there is nothing to confirm.
        if (!m_model->isNewRow(current.row()) &&
            MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOK | mbCancel, 0) !=
                mrOk)
            return;
        m_model->deleteRowAt(current.row());
    } catch (const std::exception& refusal) {
        explain(refusal);
    }
}

QList<QStringList> TDBGrid::selectedCells(bool withTitles) const
{
    QModelIndexList cells = selectionModel()->selectedIndexes();
    if (cells.isEmpty() && currentIndex().isValid())
        cells.append(currentIndex());
    if (cells.isEmpty())
        return {};
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QList<QStringList> rows;
    if (withTitles) {
        // The selection is one block: the first row's cells name its columns.
        QStringList titles;
        for (const QModelIndex& cell : cells) {
            if (cell.row() != cells.front().row())
                break;
            titles
                << m_model->headerData(cell.column(), Qt::Horizontal, Qt::DisplayRole).toString();
        }
        rows.append(titles);
    }
    int row = -1;
    for (const QModelIndex& cell : cells) {
        if (cell.row() != row) {
            rows.append(QStringList());
            row = cell.row();
        }
        // The stored value, not its display form.
        rows.back() << cell.data(Qt::EditRole).toString();
    }
    return rows;
}

QString TDBGrid::selectionAsText(bool withTitles) const
{
    return delimitedText(selectedCells(withTitles));
}

void TDBGrid::copySelection(bool withTitles) const
{
    const QList<QStringList> rows = selectedCells(withTitles);
    if (rows.isEmpty())
        return;
    QApplication::clipboard()->setMimeData(clipboardData(rows, withTitles).release());
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    m_keyRefused = false; // set for this key only, by edit()
    const QModelIndex current = currentIndex();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool toEnd = event->key() == Qt::Key_End && ctrl;
    const bool modifierAlone = event->key() == Qt::Key_Control || event->key() == Qt::Key_Shift ||
                               event->key() == Qt::Key_Alt || event->key() == Qt::Key_Meta;
    // Any other key ends the wait for the last row and a running search.
    const bool searching = m_search->running();
    if (!modifierAlone)
        userTookOver();
    if (event->key() == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        copySelection(true);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection(false);
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        find();
        return;
    }
    if (event->matches(QKeySequence::FindNext)) {
        findNext();
        return;
    }
    if (ctrl && event->key() == Qt::Key_Delete) {
        deleteCurrent();
        return;
    }
    if (event->key() == Qt::Key_Insert && modifiers == Qt::NoModifier && m_model->hasListing()) {
        insertAt(current.isValid() ? current.row() : 0, current.column());
        return;
    }
    // Esc that ends a search does only that.
    if (event->key() == Qt::Key_Escape && searching)
        return;
    // Ctrl+Z undoes the row's change, as Esc does.
    if ((event->key() == Qt::Key_Escape || event->matches(QKeySequence::Undo)) &&
        m_model->hasPendingChange()) {
        // A new row goes, typed into or not; the current cell then stands on the
        // row that took its place, as before the row was inserted.
        discardPending();
        if (current.isValid() && m_model->rowCount() > 0)
            setCurrentIndex(
                m_model->index(std::min(current.row(), m_model->rowCount() - 1), current.column()));
        return;
    }
    const bool atLastRow = current.isValid() && current.row() == m_model->rowCount() - 1;
    if (event->key() == Qt::Key_Down && modifiers == Qt::NoModifier && newRowAtEndAnswers() &&
        atLastRow && m_model->complete()) {
        insertAt(m_model->rowCount(), current.column());
        return;
    }
    if (event->key() == Qt::Key_Tab && modifiers == Qt::NoModifier && atLastCell()) {
        tabAtEnd();
        return;
    }
    QTableView::keyPressEvent(event);
    if (toEnd)
        goToEnd();
}

bool TDBGrid::atLastCell() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() && current.row() == m_model->rowCount() - 1 &&
           current.column() == m_model->columnCount() - 1;
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Tab in the editor of the last cell would move on to the first cell.
    if (hint == QAbstractItemDelegate::EditNextItem && atLastCell()) {
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        tabAtEnd();
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void TDBGrid::tabAtEnd()
{
    const int row = currentIndex().row();
    if (!m_model->complete()) {
        // More rows follow: the first cell of the next one, once it is read.
        m_model->fetchSliceNow();
        m_model->showArrived();
        if (row + 1 < m_model->rowCount()) {
            setCurrentIndex(m_model->index(row + 1, 0));
            return;
        }
    } else if (newRowAtEndAnswers()) {
        insertAt(m_model->rowCount(), 0);
        return;
    }
    // Nowhere to go: the focus stays, and a screen reader hears where.
    announceCurrent();
}

bool TDBGrid::newRowAtEndAnswers() const
{
    // On a file that cannot be written the key says why, as Insert does; a
    // listing that cannot take rows by its shape (a summary) stays quiet.
    return m_model->canModify() || !m_model->fileRefusal().isEmpty();
}

void TDBGrid::announceCurrent()
{
    const QModelIndex current = currentIndex();
    if (!QAccessible::isActive() || !current.isValid())
        return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
    if (!table || !table->tableInterface())
        return;
    QAccessibleInterface* cell = table->tableInterface()->cellAt(current.row(), current.column());
    if (!cell)
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(table->indexOfChild(cell));
    QAccessible::updateAccessibility(&focus);
}

void TDBGrid::goToEnd()
{
    // The rest arrives in the background, the window answering meanwhile;
    // the last row is taken to once it is in.  Reaching the end of what was
    // shown may itself have read the rest, below the row just gone to.
    m_goingToEnd = true;
    if (m_model->complete())
        arrivedAtEnd();
    else
        showBusy();
}

void TDBGrid::userTookOver()
{
    m_search->stop();
    stopGoingToEnd();
}

void TDBGrid::stopGoingToEnd()
{
    m_goingToEnd = false;
    showBusy();
}

void TDBGrid::showBusy()
{
    // Busy, but still answering: the pointer with a busy sign over the whole
    // window, its menu bar too, not over the cells alone.
    if (m_goingToEnd || m_search->running())
        window()->setCursor(Qt::BusyCursor);
    else
        window()->unsetCursor();
}

void TDBGrid::arrivedAtEnd()
{
    if (!m_goingToEnd)
        return;
    stopGoingToEnd();
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (m_model->rowCount() > 0)
        setCurrentIndex(m_model->index(m_model->rowCount() - 1, std::max(column, 0)));
}

void TDBGrid::find()
{
    if (!m_model->hasListing())
        return;
    // Cancel declines: no search, so no move that would post a pending change.
    const std::optional<QString> text = askFindText(m_findText);
    if (!text)
        return;
    m_findText = *text;
    findNext();
}

void TDBGrid::findNext()
{
    if (!m_model->hasListing())
        return;
    if (m_findText.isEmpty()) {
        find();
        return;
    }
    stopGoingToEnd();
    const QModelIndex current = currentIndex();
    m_search->start(m_findText, current.isValid() ? current.row() : -1,
                    current.isValid() ? current.column() : 0);
    showBusy();
}

void TDBGrid::found(int row, int column, bool wrapped)
{
    showBusy();
    setCurrentIndex(m_model->index(row, column));
    scrollTo(currentIndex());
    // The prompt has just closed and the grid may not have the focus back
    // yet: a screen reader hears the cell found, not only the table's name.
    announceCurrent();
    if (wrapped)
        ShowMessage(QStringLiteral("Searched to the last row and went on from the first"));
}

void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    userTookOver();
    QTableView::mousePressEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event)
{
    userTookOver();
    QTableView::wheelEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    // Leaving the grid for another control of the window posts the row; an
    // open editor, a dialog or another window taking focus does not, and nor
    // does the menu bar: the command chosen there settles the change itself,
    // so a refusal is said once, not again before the command's question.
    QWidget* next = QApplication::focusWidget();
    if (!next || isAncestorOf(next) || next->window() != window() ||
        event->reason() == Qt::MenuBarFocusReason || next->inherits("QMenuBar"))
        return;
    if (m_model->hasPendingChange())
        postOrExplain();
}

} // namespace ui
