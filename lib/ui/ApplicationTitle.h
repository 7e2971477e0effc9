#pragma once

#include <QString>

namespace ui {

// The title of message and error boxes: the executable's file name without its
// folder, cut at its first ".", every letter after the first in lower case.
QString titleFromExecutablePath(const QString& path);
QString applicationTitle();

} // namespace ui
