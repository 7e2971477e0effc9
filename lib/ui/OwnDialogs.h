#pragma once

#include <QObject>

#include <QPointer>

class QDialog;
class QWidget;

namespace ui {

// Tells the main window that one of the program's own modal dialogs has
// closed, so that it can run its activation handler as focus returns to it.
// The error box is not one of them.
class OwnDialogs : public QObject {
    Q_OBJECT
public:
    static OwnDialogs& instance();

    // The program's window, which every dialog and box belongs to: centred on
    // it, above it, with its icon.
    static void setOwner(QWidget* window);
    // The owner, or the active window where none was set.
    static QWidget* owner();

    // Runs the dialog, made with owner() as its parent, modally and reports its closing.
    static int run(QDialog& dialog);
    // Runs a modal dialog with the arrow pointer, and then returns the focus;
    // what run() does, without reporting the closing (as for the error box).
    static int execAndReturnFocus(QDialog& dialog);
    // Once a dialog has closed: the keyboard focus back to the dialog below it,
    // or to the owner.  A window manager does that; without one the focus
    // would be left nowhere and every key lost.
    static void returnFocus();

signals:
    void closed();

private:
    QPointer<QWidget> m_owner;
};

} // namespace ui
