#pragma once

#include "StatementWait.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class QLabel;

namespace ui {

// Shown, window-modal on the main window, while a statement waits for another
// program's lock on the data file or runs long: which of the two it is, and a
// Cancel that stops it.  While it is shown the event loop runs, so the window
// keeps repainting; the connection is marked as waiting then, and nothing may
// use it.  The dialog goes away when told that a change has ended, or by
// itself soon after any other wait ends.
class LockWaitDialog : public QDialog, public db::StatementWait {
    Q_OBJECT
public:
    explicit LockWaitDialog(QWidget* parent = nullptr);

    bool keepWaiting(db::WaitCause cause, const std::string& where,
                     std::chrono::milliseconds waited) override;
    // Takes in a Cancel clicked while the engine was finishing, then goes.
    bool changeEnded() override;
    // In a message of its own, after the wait has gone.
    void cancelCameTooLate(const std::string& sentence) override;

    static QString waitingText(const QString& dataFile);
    static QString workingText(const QString& dataFile);
    static QString otherDeskText(const QString& server);
    static QString serverWorkingText(const QString& server);
    // What the dialog says for a wait of this cause on `where`.
    static QString textFor(db::WaitCause cause, const QString& where);

    // Gives up the wait now shown, as Cancel does; for a window that closes during it.
    void cancelWait();

public slots:
    void reject() override;

protected:
    // Placed as every dialog of the program (DialogPlacement).
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void hideWhenWaitIsOver();
    // Goes away, cancelled or not, and gives the focus back.
    void dismiss();

    QLabel* m_text;
    bool m_cancelled = false;
    // Cancel was given since keepWaiting last returned, so the engine has not heard of it.
    bool m_cancelUnheard = false;
    QElapsedTimer m_sinceLastTry;
    QTimer m_hideTimer;
};

} // namespace ui
