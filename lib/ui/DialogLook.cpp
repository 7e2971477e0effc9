#include "DialogLook.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace ui {

namespace {

// The classic dialog button, 75 pixels wide at 96 pixels per inch.
constexpr int ButtonWidth = 75;
// Room a title bar takes beside its text: the window icon, the close button
// and the window system's padding, generously.
constexpr int TitleBarExtras = 128;

} // namespace

QPushButton* addOkButton(QMessageBox& box)
{
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    return ok;
}

void evenButtons(QDialog& dialog)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        button->setMinimumWidth(ButtonWidth);
}

void fixSize(QDialog& dialog)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog.setSizeGripEnabled(false);
    if (dialog.layout())
        dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void fitCaption(QMessageBox& box)
{
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    QFont bold = titleFont;
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + TitleBarExtras;
    // The box sizes itself from its layout; a spacer across it sets the least width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

void alignTextWithoutIcon(QMessageBox& box)
{
    if (box.icon() != QMessageBox::NoIcon)
        return;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    // The box keeps a fixed-width spacer left of its text where the icon would
    // stand: the spacer goes, and the text spans from the first column on.
    QWidget* text = nullptr;
    int textRow = 0;
    int textColumns = 0;
    for (int i = grid->count() - 1; i >= 0; --i) {
        int row = 0;
        int column = 0;
        int rows = 0;
        int columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        QLayoutItem* item = grid->itemAt(i);
        if (item->widget() && item->widget()->objectName() == QLatin1String("qt_msgbox_label")) {
            text = item->widget();
            textRow = row;
            textColumns = column + columns;
        } else if (item->spacerItem() && column == 0 && columns == 1) {
            delete grid->takeAt(i);
        }
    }
    if (text) {
        grid->removeWidget(text);
        grid->addWidget(text, textRow, 0, 1, textColumns);
    }
}

} // namespace ui
