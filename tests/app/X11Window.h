#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

// A top-level window as the X server and the window manager see it, read with
// xwininfo and xprop: where it is, its frame, and the hints the program gave.
struct X11Window {
    QRect client;          // the window itself, in screen coordinates
    QRect frame;           // with the window manager's frame (_NET_FRAME_EXTENTS) around it
    QString normalHints;   // WM_NORMAL_HINTS as xprop prints them
    QStringList types;     // _NET_WM_WINDOW_TYPE
    QStringList allowed;   // _NET_WM_ALLOWED_ACTIONS (set by the window manager)
    bool viewable = false; // mapped, and its parents too
    bool read = false;

    static X11Window of(unsigned long id);
    // The size of the root window: the screen.
    static QRect screen();
    // Whether a window manager runs (_NET_SUPPORTING_WM_CHECK on the root window).
    static bool managed();
};
