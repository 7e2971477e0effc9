#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace testgui {

// Counts the paint events of a widget: a window that repaints while it waits is alive.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace testgui
