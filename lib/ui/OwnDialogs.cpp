/*
 * Keeps one shared owner window through a QPointer, so a destroyed owner reads as null; run() goes
 * through execAndReturnFocus() and then emits closed(), which execAndReturnFocus() alone never
 * does.
 */
#include "OwnDialogs.h"

#include "BusyCursor.h"
#include "DialogPlacement.h"

#include <QApplication>
#include <QDialog>

namespace ui {

OwnDialogs& OwnDialogs::instance()
{
    static OwnDialogs dialogs;
    return dialogs;
}

void OwnDialogs::setOwner(QWidget* window)
{
    instance().m_owner = window;
}

QWidget* OwnDialogs::owner()
{
    if (QWidget* window = instance().m_owner)
        return window;
    // With no owner set, or the owner destroyed, this is the active window, which may be null.
    return QApplication::activeWindow();
}

int OwnDialogs::run(QDialog& dialog)
{
    // With a parent the window system keeps the dialog above it.
    dialog.setModal(true);
    const int result = execAndReturnFocus(dialog);
    emit instance().closed();
    return result;
}

int OwnDialogs::execAndReturnFocus(QDialog& dialog)
{
    const WaitingForUser arrow;
    waitUntilOnScreen(dialog.parentWidget());
    const int result = dialog.exec();
    returnFocus();
    return result;
}

void OwnDialogs::returnFocus()
{
    // A modal dialog still open below the closed one comes before the owner.
    QWidget* next = QApplication::activeModalWidget();
    if (!next)
        next = instance().m_owner;
    if (next && next->isVisible() && !next->isActiveWindow())
        next->activateWindow();
}

} // namespace ui
