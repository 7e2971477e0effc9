#include "DataModule.h"
#include "Unit1.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Ties the window to its launcher: the Wayland app id and the desktop's task entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.computerdb.computerdb"));
    // The main window first, then the data module it links to; the window
    // connects when it first becomes active, inside the event loop.
    auto Form1 = std::make_unique<TForm1>();
    auto DM = std::make_unique<TDM>();
    Form1->attach(*DM);
    Form1->show();
    const int result = application.exec();
    DM.reset();
    Form1.reset();
    return result;
}
