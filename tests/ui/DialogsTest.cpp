/*
 * Drives the program's modal dialogs through the ModalDriver helpers. Each test queues an answer
 * with whenModal, then opens the dialog, whose exec() runs until the answer closes it. The test
 * then checks the returned value and whatever record or look captured. The tests cover InputBox
 * results and limits, the buttons and results of ShowMessage and MessageDlg, and the layout rules
 * the boxes share.
 */
#include "ApplicationTitle.h"
#include "ErrorDisplay.h"
#include "InputBox.h"
#include "MessageDialogs.h"
#include "ModalDriver.h"
#include "OwnDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testgui::closeWindow;
using testgui::pressKey;
using testgui::typeAndPress;

// The answer must be queued before InputBox is called, because InputBox blocks in exec() until the
// answer closes it. The default "BAG" is what Esc, closing or Cancel return.
QString prompt(std::function<void(QWidget*)> answer)
{
    testgui::whenModal(std::move(answer));
    return ui::InputBox("Input", "Enter category", "BAG");
}

TEST(InputBox, ReturnsTheEntryOnOkAndTheDefaultOtherwise)
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> answer;
        const char* result;
    };
    const Case cases[] = {
        {"typed, Enter", typeAndPress("PRI", Qt::Key_Return), "PRI"},
        {"default kept, Enter", pressKey(Qt::Key_Return), "BAG"},
        {"emptied, Enter", typeAndPress(QString(), Qt::Key_Backspace), nullptr},
        {"typed, Esc", typeAndPress("PRI", Qt::Key_Escape), "BAG"},
        {"closed", closeWindow(), "BAG"},
        {"Cancel clicked",
         [](QWidget* d) {
             for (auto* b : d->findChildren<QPushButton*>())
                 if (b->text() == "Cancel")
                     b->click();
         },
         "BAG"},
    };
    for (const Case& c : cases) {
        // The empty-entry case runs its own answer instead of the one in the table. Its result
        // must be an empty but non-null QString, which a fixed expected string cannot check.
        if (!c.result) {
            // Backspace on the selected default empties the field; then OK.
            const QString result = prompt([](QWidget* d) {
                QTest::keyClick(d->focusWidget(), Qt::Key_Backspace);
                QTest::keyClick(d->focusWidget(), Qt::Key_Return);
            });
            EXPECT_TRUE(result.isEmpty()) << c.name;
            EXPECT_FALSE(result.isNull()) << c.name;
            continue;
        }
        EXPECT_EQ(prompt(c.answer), QString::fromLatin1(c.result)) << c.name;
    }
}

TEST(InputBox, ShowsCaptionPromptAndSelectedDefault)
{
    testgui::Seen seen;
    bool selected = false;
    const QString result = prompt(testgui::record(seen, [&](QWidget* d) {
        auto* field = d->findChild<QLineEdit*>();
        // This is read inside the answer, while the dialog is still open. The default must be
        // fully selected and the field must hold focus, so that typing replaces it.
        selected = field && field->selectedText() == "BAG" && d->focusWidget() == field;
        QTest::keyClick(d->focusWidget(), Qt::Key_Escape);
    }));
    EXPECT_EQ(seen.title, "Input");
    EXPECT_EQ(seen.text, "Enter category");
    EXPECT_EQ(seen.buttons, (QStringList{"OK", "Cancel"}));
    EXPECT_EQ(seen.defaultButton, "OK");
    EXPECT_TRUE(selected);
}

TEST(InputBox, TakesAtMost255Characters)
{
    // After 300 characters are typed, the result holds only the first 255.
    const QString result = prompt(typeAndPress(QString(300, 'x'), Qt::Key_Return));
    EXPECT_EQ(result, QString(255, 'x'));
}

TEST(InputBox, ReportsItsClosingForTheMainWindowsActivation)
{
    int closings = 0;
    auto connection =
        QObject::connect(&ui::OwnDialogs::instance(), &ui::OwnDialogs::closed, [&] { ++closings; });
    prompt(pressKey(Qt::Key_Escape));
    // The connection is removed before the captured counter goes out of scope and before the count
    // is checked, so no later dialog adds to it.
    QObject::disconnect(connection);
    EXPECT_EQ(closings, 1);
}

TEST(ShowMessage, OneOkAnswersEnterAndEsc)
{
    // Both keys close the single OK box. Each run records the caption (which comes from
    // applicationTitle), the absence of an icon and the lone button.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        testgui::Seen seen;
        testgui::whenModal(testgui::record(seen, pressKey(key)));
        ui::ShowMessage("Record added");
        EXPECT_EQ(seen.text, "Record added");
        EXPECT_EQ(seen.title, ui::applicationTitle());
        EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
    }
}

TEST(MessageDlg, YesOnlyWhenYesIsChosen)
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> answer;
        int result;
    };
    // Only Enter, on the default &Yes, gives mrYes. Esc, closing the window and the N mnemonic of
    // &No all give mrNo.
    const Case cases[] = {
        {"Enter", pressKey(Qt::Key_Return), ui::mrYes},
        {"Esc", pressKey(Qt::Key_Escape), ui::mrNo},
        {"closed", closeWindow(), ui::mrNo},
        {"N", pressKey(Qt::Key_N), ui::mrNo},
    };
    for (const Case& c : cases) {
        testgui::Seen seen;
        testgui::whenModal(testgui::record(seen, c.answer));
        const int result = ui::MessageDlg("Are you sure you want to delete the records?",
                                          ui::mtConfirmation, ui::mbYes | ui::mbNo, 0);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(seen.title, "Confirm");
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_EQ(seen.buttons, (QStringList{"&Yes", "&No"}));
        EXPECT_EQ(seen.defaultButton, "&Yes");
    }
}

TEST(MessageDlg, OkCancelForTheGridsDeletion)
{
    // Esc maps to mrCancel, and Enter on the default OK maps to mrOk.
    testgui::whenModal(pressKey(Qt::Key_Escape));
    EXPECT_EQ(ui::MessageDlg("Delete record?", ui::mtConfirmation, ui::mbOK | ui::mbCancel, 0),
              ui::mrCancel);
    testgui::whenModal(pressKey(Qt::Key_Return));
    EXPECT_EQ(ui::MessageDlg("Delete record?", ui::mtConfirmation, ui::mbOK | ui::mbCancel, 0),
              ui::mrOk);
}

// What a dialog looked like when it came up.
struct Look {
    QString title;
    int width = 0;
    bool fixed = false;
    // maximisable starts true and okIsDefault starts false, so a dialog the answer never saw fails
    // the checks rather than passing them.
    bool maximisable = true;
    QString ok;
    int okWidth = 0;
    bool okIsDefault = false;
};

std::function<void(QWidget*)> look(Look& seen)
{
    // seen is captured by reference. It stays valid because the answer runs while show() is still
    // blocked in the caller's frame.
    return [&seen](QWidget* dialog) {
        seen.title = dialog->windowTitle();
        seen.width = dialog->width();
        seen.fixed = dialog->minimumSize() == dialog->maximumSize();
        seen.maximisable = dialog->windowFlags() & Qt::WindowMaximizeButtonHint;
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "OK") {
                seen.ok = button->text();
                seen.okWidth = button->width();
                seen.okIsDefault = button->isDefault();
            }
        }
        // Return goes to the focused widget if there is one, otherwise to the dialog, and it
        // accepts the dialog so that show() returns.
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
    };
}

TEST(Dialogs, OneOkButtonNoResizingAndRoomForTheCaption)
{
    const struct {
        const char* name;
        std::function<void()> show;
        bool captionMustFit;
    } dialogs[] = {
        {"message", [] { ui::ShowMessage("Record added"); }, true},
        {"confirmation",
         [] { ui::MessageDlg("Delete record?", ui::mtConfirmation, ui::mbOK | ui::mbCancel, 0); },
         true},
        {"error box", [] { ui::showError("x"); }, true},
        {"prompt", [] { ui::InputBox("Input", "Enter category", "BAG"); }, false},
    };
    int okWidth = -1;
    for (const auto& d : dialogs) {
        Look seen;
        testgui::whenModal(look(seen));
        d.show();
        EXPECT_EQ(seen.ok, "OK") << d.name;
        EXPECT_TRUE(seen.okIsDefault) << d.name;
        EXPECT_TRUE(seen.fixed) << d.name;
        EXPECT_FALSE(seen.maximisable) << d.name;
        // The first dialog's OK width becomes the reference that every later dialog must match.
        if (okWidth < 0)
            okWidth = seen.okWidth;
        EXPECT_EQ(seen.okWidth, okWidth) << d.name << ": the same OK button everywhere";
        if (d.captionMustFit) {
            QFont bold = QApplication::font("QMdiSubWindowTitleBar");
            bold.setBold(true);
            // The dialog must be wider than its caption in a bold title-bar font plus 64 pixels.
            // The prompt is exempt from this check.
            EXPECT_GT(seen.width, QFontMetrics(bold).horizontalAdvance(seen.title) + 64)
                << d.name << ": " << seen.title.toStdString();
        }
    }
}

// A box without an icon starts its text where its buttons' margin is; one
// with an icon keeps the text beside the icon.
TEST(Dialogs, MessageTextIsNotIndentedForAnIconTheBoxDoesNotHave)
{
    const struct {
        const char* name;
        std::function<void()> show;
        bool icon;
    } boxes[] = {
        {"message", [] { ui::ShowMessage("Record added"); }, false},
        {"custom", [] { ui::MessageDlg("Nothing to do", ui::mtCustom, ui::mbOK, 0); }, false},
        {"confirmation",
         [] { ui::MessageDlg("Delete record?", ui::mtConfirmation, ui::mbOK | ui::mbCancel, 0); },
         true},
        {"error box", [] { ui::showError("x"); }, true},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        int textLeft = -1;
        int margin = -1;
        int iconRight = -1;
        testgui::whenModal([&](QWidget* dialog) {
            auto* text = dialog->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(text, nullptr);
            // This takes the left edge of the label's text area in dialog coordinates. The icon,
            // if any, is the other visible label with a pixmap, and its right edge is kept.
            textLeft = text->mapTo(dialog, text->contentsRect().topLeft()).x();
            margin = dialog->layout()->contentsMargins().left();
            for (auto* label : dialog->findChildren<QLabel*>())
                if (label != text && label->isVisible() && !label->pixmap().isNull())
                    iconRight = label->mapTo(dialog, label->rect().topRight()).x();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        b.show();
        ASSERT_GE(textLeft, 0);
        // With an icon, the text starts to the right of it and the icon sits at or past the layout
        // margin. Without one, no pixmap label exists and the text starts within 2 pixels of the
        // margin.
        if (b.icon) {
            EXPECT_GT(textLeft, iconRight);
            EXPECT_GE(iconRight, margin);
        } else {
            EXPECT_EQ(iconRight, -1);
            EXPECT_LE(textLeft, margin + 2) << "margin " << margin;
        }
    }
}

} // namespace
