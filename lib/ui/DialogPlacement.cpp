#include "DialogPlacement.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace ui {

namespace {

// Long enough for a window manager to frame and map a window, short enough
// not to hold up a box when nothing will show the window.
constexpr int OnScreenWaitMs = 1000;
constexpr int OnScreenLookMs = 10;

// The frame of a window as the window system last said, around its client area.
QMargins frameOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

} // namespace

void centreOnOwner(QDialog& dialog)
{
    const QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : dialog.screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // Not shown yet, the dialog's own frame is unknown: the window manager
    // frames it as it framed its window.
    const QMargins frame = owner ? frameOf(*owner) : QMargins();
    QRect outer(QPoint(), dialog.size().grownBy(frame));
    outer.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : room.center());
    // The top left last, so that the title bar stays on screen when the
    // dialog is larger than the room.
    if (outer.right() > room.right())
        outer.moveRight(room.right());
    if (outer.bottom() > room.bottom())
        outer.moveBottom(room.bottom());
    if (outer.left() < room.left())
        outer.moveLeft(room.left());
    if (outer.top() < room.top())
        outer.moveTop(room.top());
    // move() takes the client area's place less the frame the dialog knows of.
    const QPoint client = outer.topLeft() + QPoint(frame.left(), frame.top());
    dialog.move(client - (dialog.geometry().topLeft() - dialog.pos()));
}

void bringBack(QDialog& dialog)
{
    QTimer::singleShot(0, &dialog, [target = &dialog] {
        if (!target->isVisible())
            return;
        target->showNormal();
        target->raise();
        target->activateWindow();
    });
}

void waitUntilOnScreen(QWidget* window)
{
    QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!handle || !window->isVisible() || handle->isExposed())
        return;
    // Until then the window's place is the one Qt asked for, not where the
    // window manager put it.
    const QDeadlineTimer deadline(OnScreenWaitMs);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (handle->isExposed() || deadline.hasExpired())
            loop.quit();
    });
    look.start(OnScreenLookMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace ui
