/*
 * Records the text of each QMessageBox named "ErrorBox" as it is shown, through an
 * application-wide event filter kept until destruction, and accepts any such box that is the
 * active modal widget on a repeating 300 ms timer.
 */
#include "ErrorBoxCounter.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>

ErrorBoxCounter::ErrorBoxCounter()
{
    qApp->installEventFilter(this);
    // Long enough for timers to fire inside the box, as they would for a user.
    m_closer.setInterval(300);
    connect(&m_closer, &QTimer::timeout, this, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->objectName() == QLatin1String("ErrorBox"))
            box->accept();
    });
    m_closer.start();
}

ErrorBoxCounter::~ErrorBoxCounter()
{
    qApp->removeEventFilter(this);
}

bool ErrorBoxCounter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("ErrorBox"))
        if (auto* box = qobject_cast<QMessageBox*>(watched))
            texts << box->text();
    // Returning false lets every event, the Show included, reach the box as usual.
    return false;
}
