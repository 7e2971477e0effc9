/*
 * Shows the program's message boxes, each placed and shaped as its other dialogs are and run
 * modally on the current owner. ShowMessage shows the text under the application title with a
 * single OK, which Esc also presses. MessageDlg takes the icon and caption from the message type
 * and adds the requested buttons in the order Yes, No, OK, Cancel. It then maps the clicked button
 * back to its result code.
 */
#include "MessageDialogs.h"

#include "ApplicationTitle.h"
#include "DialogLook.h"
#include "DialogPlacement.h"
#include "OwnDialogs.h"

#include <QMessageBox>
#include <QPushButton>

namespace ui {

void ShowMessage(const QString& text)
{
    Placed<QMessageBox> box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::NoButton,
                            OwnDialogs::owner());
    box.setObjectName(QStringLiteral("ShowMessage"));
    box.setEscapeButton(addOkButton(box));
    fitCaption(box);
    alignTextWithoutIcon(box);
    evenButtons(box);
    fixSize(box);
    OwnDialogs::run(box);
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/)
{
    static const struct {
        QMessageBox::Icon icon;
        const char* caption;
    } kinds[] = {{QMessageBox::Warning, "Warning"},
                 {QMessageBox::Critical, "Error"},
                 {QMessageBox::Information, "Information"},
                 {QMessageBox::Question, "Confirm"},
                 {QMessageBox::NoIcon, ""}};
    // kinds is indexed by type, so the row at each TMsgDlgType value belongs to that type;
    // mtCustom takes the application title instead of its empty caption.
    const auto& kind = kinds[type];
    Placed<QMessageBox> box(
        kind.icon, type == mtCustom ? applicationTitle() : QString::fromLatin1(kind.caption), text,
        QMessageBox::NoButton, OwnDialogs::owner());
    box.setObjectName(QStringLiteral("MessageDlg"));

    struct Choice {
        TMsgDlgBtn button;
        const char* label;
        QMessageBox::ButtonRole role;
        int result;
    };
    static const Choice choices[] = {{mbYes, "&Yes", QMessageBox::YesRole, mrYes},
                                     {mbNo, "&No", QMessageBox::NoRole, mrNo},
                                     {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
                                     {mbCancel, "Cancel", QMessageBox::RejectRole, mrCancel}};
    QAbstractButton* first = nullptr;
    QAbstractButton* cancelling = nullptr;
    QHash<QAbstractButton*, int> results;
    for (const Choice& choice : choices) {
        if (!(buttons & choice.button))
            continue;
        QPushButton* button = choice.button == mbOK
                                  ? addOkButton(box)
                                  : box.addButton(QString::fromLatin1(choice.label), choice.role);
        results.insert(button, choice.result);
        if (!first)
            first = button;
        // The later of No and Cancel wins: with both, Esc presses Cancel.
        if (choice.button == mbNo || choice.button == mbCancel)
            cancelling = button;
    }
    // The first button added is the default; with Yes and No requested, that is Yes.
    if (auto* button = qobject_cast<QPushButton*>(first))
        box.setDefaultButton(button);
    // Without a cancelling button Esc must still not answer yes.
    box.setEscapeButton(cancelling);
    fitCaption(box);
    alignTextWithoutIcon(box);
    evenButtons(box);
    fixSize(box);
    OwnDialogs::run(box);
    // When no button was clicked, the answer is the cancelling button's result, or mrCancel when
    // there is no such button.
    return results.value(box.clickedButton(), cancelling ? results.value(cancelling) : mrCancel);
}

} // namespace ui
