#include "LockWaitDialog.h"

#include "ApplicationTitle.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {

// How long one call runs the event loop before the engine tries the lock again.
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
    setWindowModality(Qt::ApplicationModal);
    m_text->setWordWrap(true);
    m_text->setObjectName(QStringLiteral("LockWaitText"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &LockWaitDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    setAccessibleName(windowTitle());
    m_hideTimer.setInterval(OverAfterMs / 3);
    connect(&m_hideTimer, &QTimer::timeout, this, &LockWaitDialog::hideWhenWaitIsOver);
}

QString LockWaitDialog::waitingText(const QString& dataFile)
{
    return QStringLiteral("Waiting for another program to let go of the data file \"") + dataFile +
           QStringLiteral("\", which it is using. Cancel stops waiting.");
}

bool LockWaitDialog::keepWaiting(const std::string& dataFile, std::chrono::milliseconds /*waited*/)
{
    if (!isVisible()) {
        m_cancelled = false;
        m_text->setText(waitingText(QString::fromStdString(dataFile)));
        m_text->setAccessibleName(m_text->text());
        show();
        raise();
        activateWindow();
        m_hideTimer.start();
    }
    m_sinceLastTry.restart();
    QEventLoop pump;
    QTimer::singleShot(PumpMs, &pump, &QEventLoop::quit);
    pump.exec();
    m_sinceLastTry.restart();
    return !m_cancelled;
}

void LockWaitDialog::reject()
{
    m_cancelled = true;
    m_hideTimer.stop();
    hide();
}

void LockWaitDialog::hideWhenWaitIsOver()
{
    if (m_sinceLastTry.isValid() && m_sinceLastTry.elapsed() < OverAfterMs)
        return;
    m_hideTimer.stop();
    hide();
}

} // namespace ui
