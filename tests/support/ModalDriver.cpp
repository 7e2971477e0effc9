/*
 * Test helpers that answer modal dialogs from the event loop. whenModal arms a poll that checks
 * the active modal widget every 10 ms and runs an answer on the first visible one differing from a
 * given earlier dialog; whenModals chains answers so each waits for a new dialog after the
 * previous one was answered. pressKey, typeAndPress and closeWindow build answers, and record
 * wraps one to copy a dialog's title, class, text and buttons into a Seen before answering.
 * PrintTo lets gtest show QString and QStringList values, quoted or braced, in failure messages.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace testgui {

namespace {

// Waits for a shown modal dialog other than `previous`: a button clicked by its
// mnemonic closes its dialog only after a short animation.
void poll(const std::shared_ptr<std::function<void(QWidget*)>>& answer, int triesLeft,
          const QPointer<QWidget>& previous)
{
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog && dialog->isVisible() && dialog != previous) {
        (*answer)(dialog);
        return;
    }
    // When tries run out the answer is dropped without any failure; 500 tries at 10 ms is about
    // five seconds.
    if (triesLeft > 0)
        QTimer::singleShot(
            10, [answer, triesLeft, previous] { poll(answer, triesLeft - 1, previous); });
}

} // namespace

void whenModal(std::function<void(QWidget* dialog)> answer)
{
    whenModalAfter(nullptr, std::move(answer));
}

void whenModalAfter(QWidget* previous, std::function<void(QWidget* dialog)> answer)
{
    // The shared pointer lets every rescheduled timer lambda copy a pointer instead of the whole
    // answer.
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(answer));
    // QPointer turns null if the earlier dialog is deleted, and then any visible modal dialog
    // counts as new.
    QPointer<QWidget> before(previous);
    // A zero timer defers the first check to the event loop, so the code that opens the dialog may
    // run after this call.
    QTimer::singleShot(0, [shared, before] { poll(shared, 500, before); });
}

namespace {

void answerInTurn(QWidget* previous, std::vector<std::function<void(QWidget* dialog)>> answers)
{
    if (answers.empty())
        return;
    // The rest moves into the answer's lambda: on its dialog it runs first, then arms the next
    // answer with that dialog as previous, so a still-visible dialog is not answered twice.
    auto first = answers.front();
    answers.erase(answers.begin());
    whenModalAfter(previous, [first, rest = std::move(answers)](QWidget* dialog) mutable {
        first(dialog);
        answerInTurn(dialog, std::move(rest));
    });
}

} // namespace

void whenModals(std::vector<std::function<void(QWidget* dialog)>> answers)
{
    answerInTurn(nullptr, std::move(answers));
}

void typeText(QWidget* target, const QString& text)
{
    for (const QChar c : text) {
        // ASCII characters go as key clicks; others, such as é, are sent as Key_unknown carrying
        // the character as text.
        if (c.unicode() < 0x80)
            QTest::keyClick(target, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

std::function<void(QWidget*)> pressKey(int key)
{
    return [key](QWidget* dialog) {
        // Keys go to the dialog's focused child, such as a line edit or default button, else to
        // the dialog itself.
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
}

std::function<void(QWidget*)> typeAndPress(const QString& text, int key)
{
    return [text, key](QWidget* dialog) {
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        typeText(target, text);
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
}

std::function<void(QWidget*)> closeWindow()
{
    return [](QWidget* dialog) { dialog->close(); };
}

std::function<void(QWidget*)> record(Seen& seen, std::function<void(QWidget*)> then)
{
    // seen is captured by reference, so it must outlive the time the dialog appears.
    return [&seen, then = std::move(then)](QWidget* dialog) {
        seen.title = dialog->windowTitle();
        seen.className = QString::fromLatin1(dialog->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            seen.text = box->text();
            seen.icon = box->icon();
            // Buttons are appended, so reusing one Seen accumulates texts.
            for (QAbstractButton* button : box->buttons())
                seen.buttons << button->text();
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text();
        } else {
            // Label texts are joined with no separator.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                seen.text += label->text();
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                seen.buttons << button->text();
                if (button->isDefault())
                    seen.defaultButton = button->text();
            }
        }
        // then runs last, so the record shows the dialog as it was before the answer.
        then(dialog);
    };
}

} // namespace testgui
