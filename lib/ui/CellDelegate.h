#pragma once

#include <QStyledItemDelegate>

namespace ui {

// The grid's cell editor: a line edit that holds a stored value of any length
// (the default editor cuts text at 32,767 characters).
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};

} // namespace ui
