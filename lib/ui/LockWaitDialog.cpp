#include "LockWaitDialog.h"

#include "ApplicationTitle.h"
#include "DialogLook.h"
#include "DialogPlacement.h"
#include "MessageDialogs.h"
#include "OwnDialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace ui {

namespace {

// How long one call runs the event loop before the engine tries the lock
// again.  A statement that runs long goes on at once after the events waiting
// are handled.
constexpr int PumpMs = 25;
// A wait whose engine has not tried again for this long has ended.
constexpr int OverAfterMs = 150;

} // namespace

LockWaitDialog::LockWaitDialog(QWidget* parent)
    : QDialog(parent)
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("LockWaitDialog"));
    setWindowTitle(applicationTitle());
    // Only the window whose statement waits is blocked; it still repaints.
    setWindowModality(Qt::WindowModal);
    m_text->setWordWrap(true);
    m_text->setObjectName(QStringLiteral("LockWaitText"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &LockWaitDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    // As every dialog of the program: a close button only (which cancels too), not resizable.
    evenButtons(*this);
    fixSize(*this);
    // Wide enough for either text, so that the dialog keeps its size and place when it changes.
    m_text->setMinimumWidth(m_text->fontMetrics().averageCharWidth() * 50);
    setAccessibleName(windowTitle());
    m_hideTimer.setInterval(OverAfterMs / 3);
    connect(&m_hideTimer, &QTimer::timeout, this, &LockWaitDialog::hideWhenWaitIsOver);
}

QString LockWaitDialog::waitingText(const QString& dataFile)
{
    return QStringLiteral("Waiting for another program to let go of the data file \"") + dataFile +
           QStringLiteral("\", which it is using. Cancel stops waiting.");
}

QString LockWaitDialog::workingText(const QString& dataFile)
{
    return QStringLiteral("The program is still working on the data file \"") + dataFile +
           QStringLiteral("\". Cancel stops it, and nothing of it is saved unless it has "
                          "already finished; the program then says so.");
}

QString LockWaitDialog::otherDeskText(const QString& server)
{
    return QStringLiteral("Waiting for another desk to let go of a row on the server \"") + server +
           QStringLiteral("\", which it is changing. Cancel stops waiting.");
}

QString LockWaitDialog::serverWorkingText(const QString& server)
{
    // No promise that nothing is saved: a server that has gone silent cannot
    // say whether it finished the change, and the message after Cancel says which.
    return QStringLiteral("Still waiting for the server \"") + server +
           QStringLiteral("\". Cancel stops waiting and then says what became of it.");
}

QString LockWaitDialog::textFor(db::WaitCause cause, const QString& where)
{
    switch (cause) {
    case db::WaitCause::OtherProgram:
        return waitingText(where);
    case db::WaitCause::LongStatement:
        return workingText(where);
    case db::WaitCause::OtherDesk:
        return otherDeskText(where);
    case db::WaitCause::ServerWorking:
        break;
    }
    return serverWorkingText(where);
}

bool LockWaitDialog::keepWaiting(db::WaitCause cause, const std::string& where,
                                 std::chrono::milliseconds /*waited*/)
{
    const QString text = textFor(cause, QString::fromStdString(where));
    // A wait for a lock may turn into a long statement once the lock is taken.
    // The text comes first: the dialog is centred on the window at the size it is shown with.
    if (m_text->text() != text) {
        m_text->setText(text);
        m_text->setAccessibleName(text);
    }
    if (!isVisible()) {
        m_cancelled = false;
        show();
        raise();
        activateWindow();
        m_hideTimer.start();
    }
    m_sinceLastTry.restart();
    // Someone else's lock: the engine tries again after each pump.
    if (cause == db::WaitCause::OtherProgram || cause == db::WaitCause::OtherDesk) {
        QEventLoop pump;
        QTimer::singleShot(PumpMs, &pump, &QEventLoop::quit);
        pump.exec();
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents, PumpMs);
    }
    m_sinceLastTry.restart();
    m_cancelUnheard = false;
    return !m_cancelled;
}

bool LockWaitDialog::changeEnded()
{
    if (isVisible()) {
        // A click made while the engine was finishing is still queued, and
        // reaches the dialog only while it is shown: the timer must not hide it first.
        m_hideTimer.stop();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (isVisible())
            dismiss();
    }
    return std::exchange(m_cancelUnheard, false);
}

void LockWaitDialog::cancelCameTooLate(const std::string& sentence)
{
    ShowMessage(QString::fromStdString(sentence));
}

void LockWaitDialog::cancelWait()
{
    if (isVisible())
        reject();
}

void LockWaitDialog::reject()
{
    m_cancelUnheard = m_cancelUnheard || isVisible();
    m_cancelled = true;
    dismiss();
}

void LockWaitDialog::hideWhenWaitIsOver()
{
    if (m_sinceLastTry.isValid() && m_sinceLastTry.elapsed() < OverAfterMs)
        return;
    dismiss();
}

void LockWaitDialog::dismiss()
{
    m_hideTimer.stop();
    hide();
    OwnDialogs::returnFocus();
}

void LockWaitDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnOwner(*this);
}

void LockWaitDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        bringBack(*this);
}

} // namespace ui
