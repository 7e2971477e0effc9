/*
 * Builds the program's one-line prompt as a modal dialog on the current dialog owner and runs it.
 * InputQuery stacks the prompt, a field capped at MaxLength characters and the OK and Cancel
 * buttons, and writes the entry back only when the dialog is accepted. InputBox starts from the
 * default, so a declined prompt returns the default unchanged.
 */
#include "InputBox.h"

#include "DialogLook.h"
#include "DialogPlacement.h"
#include "OwnDialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {

constexpr int MaxLength = 255;

} // namespace

bool InputQuery(const QString& caption, const QString& prompt, QString& value)
{
    Placed<QDialog> dialog(OwnDialogs::owner());
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(caption);

    auto* label = new QLabel(prompt, &dialog);
    auto* field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("InputField"));
    field->setMaxLength(MaxLength);
    field->setText(value);
    field->selectAll();
    // About forty average characters wide, however short the starting text.
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 40);
    label->setBuddy(field);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(buttons);
    evenButtons(dialog);
    fixSize(dialog);
    // Typing at once replaces the selected default.
    field->setFocus();

    if (OwnDialogs::run(dialog) != QDialog::Accepted)
        return false;
    value = field->text();
    return true;
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText)
{
    QString text = defaultText;
    // The result is not needed: on decline, text still holds the default.
    InputQuery(caption, prompt, text);
    return text;
}

} // namespace ui
