#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

#include <ostream>

// Readable Qt strings in test failure messages.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);

namespace testgui {

// Answers the next modal dialog: once it is shown, `answer` gets it (for
// example to press keys on it).  Dialogs run nested event loops, so the answer
// is given from a timer while the code under test waits in exec().
void whenModal(std::function<void(QWidget* dialog)> answer);

// The same, for a dialog other than `previous` (which may still be closing).
void whenModalAfter(QWidget* previous, std::function<void(QWidget* dialog)> answer);

// Answers the next modal dialogs, one function each, in order.
void whenModals(std::vector<std::function<void(QWidget* dialog)>> answers);

// Types text key by key, as a keyboard does, also for characters beyond ASCII.
void typeText(QWidget* target, const QString& text);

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
