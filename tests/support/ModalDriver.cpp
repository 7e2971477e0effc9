#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

namespace testgui {

namespace {

void poll(std::shared_ptr<std::function<void(QWidget*)>> answer, int triesLeft) {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog && dialog->isVisible()) {
        (*answer)(dialog);
        return;
    }
    if (triesLeft > 0)
        QTimer::singleShot(10, [answer, triesLeft] { poll(answer, triesLeft - 1); });
}

} // namespace

void whenModal(std::function<void(QWidget* dialog)> answer) {
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(answer));
    QTimer::singleShot(0, [shared] { poll(shared, 500); });
}

void whenModals(std::vector<std::function<void(QWidget* dialog)>> answers) {
    if (answers.empty())
        return;
    auto first = answers.front();
    answers.erase(answers.begin());
    whenModal([first, rest = std::move(answers)](QWidget* dialog) mutable {
        // The next dialog can only appear after this one closes.
        first(dialog);
        auto next = std::make_shared<std::vector<std::function<void(QWidget*)>>>(std::move(rest));
        QTimer::singleShot(0, [next] { whenModals(std::move(*next)); });
    });
}

std::function<void(QWidget*)> pressKey(int key) {
    return [key](QWidget* dialog) {
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
}

std::function<void(QWidget*)> typeAndPress(const QString& text, int key) {
    return [text, key](QWidget* dialog) {
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClicks(target, text);
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
}

std::function<void(QWidget*)> closeWindow() {
    return [](QWidget* dialog) { dialog->close(); };
}

std::function<void(QWidget*)> record(Seen& seen, std::function<void(QWidget*)> then) {
    return [&seen, then](QWidget* dialog) {
        seen.title = dialog->windowTitle();
        seen.className = QString::fromLatin1(dialog->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton* button : box->buttons())
                seen.buttons << button->text();
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text();
        } else {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                seen.text += label->text();
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                seen.buttons << button->text();
                if (button->isDefault())
                    seen.defaultButton = button->text();
            }
        }
        then(dialog);
    };
}

} // namespace testgui
