#pragma once

#include <QColor>

class QPalette;

namespace ui {

// The contrast ratio of two opaque colours as the accessibility guidelines
// define it: from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// The text colour of a null cell: between the text and the background, so it
// reads apart from values, yet at least `minimum` to one against the background.
QColor nullTextColor(const QPalette& palette, double minimum = 4.5);

} // namespace ui
