#pragma once

#include <QString>

namespace ui {

// The prompt: a modal dialog with the caption, the prompt above a one-line
// field of at most 255 characters that starts with the default all selected,
// and "OK" (default) and "Cancel".  Returns the text as entered on OK (an empty
// text too), the default on Cancel, Esc or closing.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText);

// The same dialog for a question that Cancel may decline: true and the entry
// in `value` on OK; false, and `value` left as it was, on Cancel, Esc or closing.
bool InputQuery(const QString& caption, const QString& prompt, QString& value);

} // namespace ui
