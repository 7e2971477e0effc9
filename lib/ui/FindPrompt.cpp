/*
 * Asks for the text to find, starting from the last; declining gives nothing, and an empty entry
 * is reported and gives nothing.
 */
#include "FindPrompt.h"

#include "InputBox.h"
#include "MessageDialogs.h"

namespace ui {

std::optional<QString> askFindText(const QString& last)
{
    QString text = last;
    if (!InputQuery(QStringLiteral("Input"), QStringLiteral("Find text"), text))
        return std::nullopt;
    if (text.isEmpty()) {
        ShowMessage(QStringLiteral("Nothing was searched for: the text to find is empty"));
        return std::nullopt;
    }
    return text;
}

} // namespace ui
