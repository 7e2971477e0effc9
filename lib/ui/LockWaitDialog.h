#pragma once

#include "LockWait.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class QLabel;

namespace ui {

// Shown while a statement waits for another program's lock on the data file:
// what the program waits for, and a Cancel that gives up the wait.  While it
// is shown the event loop runs, so the window keeps repainting; the connection
// is marked as waiting then, and nothing may use it.  The dialog goes away
// by itself soon after the wait ends.
class LockWaitDialog : public QDialog, public db::LockWait {
    Q_OBJECT
public:
    explicit LockWaitDialog(QWidget* parent = nullptr);

    bool keepWaiting(const std::string& dataFile, std::chrono::milliseconds waited) override;

    static QString waitingText(const QString& dataFile);

public slots:
    void reject() override;

private:
    void hideWhenWaitIsOver();

    QLabel* m_text;
    bool m_cancelled = false;
    QElapsedTimer m_sinceLastTry;
    QTimer m_hideTimer;
};

} // namespace ui
