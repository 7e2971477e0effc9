#pragma once

#include <QEvent>

class QDialog;
class QShowEvent;
class QWidget;

namespace ui {

// Where the program's dialogs open: centred on the window they belong to,
// their whole frame, and so their title bar, on that window's screen.  Qt's
// own placement guesses the frame of a window not yet shown and, for a box
// wider than the window near the screen's edge, pins its client area to the
// corner with the title bar above the screen.  A window manager that lets a
// modal box be minimised gets it back at once: the program would otherwise
// wait behind nothing the user can see.

// Centres the dialog, sized as it is about to be shown, on its parent's window.
void centreOnOwner(QDialog& dialog);
// Shows a minimised dialog again, from the event loop.
void bringBack(QDialog& dialog);

// A dialog of the program, placed as above each time it is shown.
template <typename Dialog> class Placed : public Dialog {
public:
    using Dialog::Dialog;

protected:
    void showEvent(QShowEvent* event) override
    {
        // The dialog sizes itself as it is shown (a message box fits its text then).
        Dialog::showEvent(event);
        centreOnOwner(*this);
    }
    void changeEvent(QEvent* event) override
    {
        Dialog::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && this->isMinimized())
            bringBack(*this);
    }
};

// Waits, briefly, until the window system has shown the window, so that a
// box raised just after start is centred on where the window really is.
void waitUntilOnScreen(QWidget* window);

} // namespace ui
