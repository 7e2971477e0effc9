#include "OwnDialogs.h"

#include <QDialog>

namespace ui {

OwnDialogs& OwnDialogs::instance()
{
    static OwnDialogs dialogs;
    return dialogs;
}

int OwnDialogs::run(QDialog& dialog)
{
    // A dialog without a parent is centred on the screen by QDialog itself.
    dialog.setModal(true);
    const int result = dialog.exec();
    emit instance().closed();
    return result;
}

} // namespace ui
