#pragma once

#include <QString>
#include <optional>

namespace ui {

// Find's prompt, starting with the text last looked for.  Unlike the
// commands' prompts, Cancel, Esc and closing decline: nothing is returned and
// nothing is to be searched.  An empty entry is said to be nothing to find,
// and is declined too.
std::optional<QString> askFindText(const QString& last);

} // namespace ui
