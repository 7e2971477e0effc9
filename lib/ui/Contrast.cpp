/*
 * Measures colours by sRGB relative luminance and the contrast ratio between two colours, and uses
 * them to dim the text of null cells: nullTextColor mixes the palette's text colour toward the
 * background as far as the minimum contrast allows.
 */
#include "Contrast.h"

#include <QPalette>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {

double linear(double channel)
{
    // Removes the sRGB gamma curve, giving the channel's linear light.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double share)
{
    return QColor::fromRgbF(
        static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
        static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
        static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The ratio runs from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor nullTextColor(const QPalette& palette, double minimum)
{
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    // Half-way to the background first, then back towards the text until it reads.
    for (int step = 10; step > 0; --step) {
        // The shares run 0.5, 0.45, … 0.05; the first that reaches the minimum contrast is the
        // dimmest colour that still reads, and if none does, the full text colour is used.
        const QColor candidate = mixed(text, base, step / 20.0);
        if (contrastRatio(candidate, base) >= minimum)
            return candidate;
    }
    return text;
}

} // namespace ui
