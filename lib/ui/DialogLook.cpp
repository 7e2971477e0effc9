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

} // namespace ui
