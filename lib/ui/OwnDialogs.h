#pragma once

#include <QObject>

class QDialog;

namespace ui {

// Tells the main window that one of the program's own modal dialogs has
// closed, so that it can run its activation handler as focus returns to it.
// The error box is not one of them.
class OwnDialogs : public QObject {
    Q_OBJECT
public:
    static OwnDialogs& instance();

    // Runs the parentless dialog modally, centred on the screen, and reports its closing.
    static int run(QDialog& dialog);

signals:
    void closed();
};

} // namespace ui
