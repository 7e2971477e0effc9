#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace testgui {

// Answers the next modal dialog: once it is shown, `answer` gets it (for
// example to press keys on it).  Dialogs run nested event loops, so the answer
// is given from a timer while the code under test waits in exec().
void whenModal(std::function<void(QWidget* dialog)> answer);

// Answers the next modal dialogs, one function each, in order.
void whenModals(std::vector<std::function<void(QWidget* dialog)>> answers);

// Typical answers.
std::function<void(QWidget*)> pressKey(int key);
std::function<void(QWidget*)> typeAndPress(const QString& text, int key);
std::function<void(QWidget*)> closeWindow();

// What the answered dialog showed, filled in when it is answered.
struct Seen {
    QString title;
    QString text;
    QString className;
    int icon = -1;
    QStringList buttons;
    QString defaultButton;
};
std::function<void(QWidget*)> record(Seen& seen, std::function<void(QWidget*)> then);

} // namespace testgui
