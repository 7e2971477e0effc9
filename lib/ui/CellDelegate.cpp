/*
 * Draws and edits the grid's cells. createEditor lifts the line edit's length cap, initStyleOption
 * dims cells that NullRole marks as null by using nullTextColor, and helpEvent shows the full text
 * as a tooltip only when textIsCut finds that it overflows. eventFilter passes the grid's own
 * shortcuts from an open editor to the view that is the delegate's QObject parent; without such a
 * parent, the keys stay with the editor.
 */
#include "CellDelegate.h"

#include "Contrast.h"
#include "DataSetModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolTip>
#include <limits>

namespace ui {

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setMaxLength(std::numeric_limits<int>::max());
    return editor;
}

namespace {

bool gridKey(const QKeyEvent& key, const QObject* editor)
{
    // The keypad flag is dropped, so Ctrl+Delete on the keypad counts as the same key.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    // Undo is the editor's while it has typing to undo, then the row's.
    if (key.matches(QKeySequence::Undo)) {
        const auto* line = qobject_cast<const QLineEdit*>(editor);
        // An editor that is not a line edit never hands Undo to the grid.
        return line && !line->isUndoAvailable();
    }
    return (key.key() == Qt::Key_Delete && modifiers == Qt::ControlModifier) ||
           key.matches(QKeySequence::Find) || key.matches(QKeySequence::FindNext) ||
           (key.key() == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier));
}

} // namespace

bool CellDelegate::eventFilter(QObject* editor, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* grid = qobject_cast<QAbstractItemView*>(parent());
        // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress instead of firing
        // a shortcut; that KeyPress is then sent to the grid and swallowed here, so the editor
        // never acts on it.
        if (grid && gridKey(*key, editor)) {
            // Not the editor's: a line edit would delete a word on Ctrl+Delete.
            if (event->type() == QEvent::KeyPress)
                QCoreApplication::sendEvent(grid, event);
            event->accept();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(editor, event);
}

void CellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(NullRole).toBool())
        option->palette.setColor(QPalette::Text, nullTextColor(option->palette));
}

bool CellDelegate::textIsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    // The copy is filled as painting would fill it, with the cell's text and font, so the
    // measurement matches what is drawn.
    initStyleOption(&cell, index);
    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
    // The margins the style keeps on both sides of the text.
    const int margins =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1);
    // Longer than this many characters is wider than the room at any font.
    const QString text = cell.text.left(room.width() + 1);
    // For example, a focus margin of 1 gives 4 pixels of margins, so a text 118 pixels wide in a
    // room of 120 gives 122 > 120, and the text counts as cut.
    return cell.fontMetrics.horizontalAdvance(text) + margins > room.width();
}

bool CellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                             const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (!textIsCut(option, index)) {
        // Hiding the tooltip and returning true removes one left over from another cell and keeps
        // the default tooltip from showing.
        QToolTip::hideText();
        return true;
    }
    // Passing the cell's rectangle hides the tooltip once the pointer leaves that cell.
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                       view->visualRect(index));
    return true;
}

} // namespace ui
