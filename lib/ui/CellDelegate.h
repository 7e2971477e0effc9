#pragma once

#include <QStyledItemDelegate>

namespace ui {

// The grid's cells: nulls in a dimmed colour that still reads on the
// background, a tooltip with the whole text of a cell too narrow to show it,
// and a line edit that holds a stored value of any length (the default editor
// cuts text at 32,767 characters).  The grid's own keys (delete the row, find,
// copy with titles, and undo once the editor has nothing left to undo) reach
// the grid also while a cell editor is open.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell's text is wider than the room it has.
    bool textIsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

protected:
    bool eventFilter(QObject* editor, QEvent* event) override;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace ui
