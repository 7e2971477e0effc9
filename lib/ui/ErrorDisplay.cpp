#include "ErrorDisplay.h"

#include "ApplicationTitle.h"
#include "DialogLook.h"
#include "DialogPlacement.h"
#include "OutOfMemory.h"
#include "OwnDialogs.h"

#include <QMessageBox>
#include <QPushButton>

namespace ui {

QString errorBoxText(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

void showError(const QString& message) noexcept
{
    try {
        Placed<QMessageBox> box(QMessageBox::Critical, applicationTitle(), errorBoxText(message),
                                QMessageBox::NoButton, OwnDialogs::owner());
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.setEscapeButton(addOkButton(box));
        fitCaption(box);
        evenButtons(box);
        fixSize(box);
        OwnDialogs::execAndReturnFocus(box);
    } catch (...) {
        // Nothing sensible is left to do when even the error box fails.
    }
}

void showException(const std::exception& error) noexcept
{
    try {
        showError(QString::fromStdString(db::messageOf(error)));
    } catch (...) {
        // Out of memory even for the message: nothing can be shown.
    }
}

} // namespace ui
