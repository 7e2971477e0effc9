#include "BusyCursor.h"

#include <QApplication>
#include <QCursor>

namespace ui {

BusyCursor::BusyCursor()
{
    // The pointer with a busy sign: the window still repaints and a lock wait's Cancel still works.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}

WaitingForUser::WaitingForUser()
    : m_overrides(QApplication::overrideCursor() != nullptr)
{
    if (m_overrides)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
}

WaitingForUser::~WaitingForUser()
{
    if (m_overrides)
        QApplication::restoreOverrideCursor();
}

} // namespace ui
