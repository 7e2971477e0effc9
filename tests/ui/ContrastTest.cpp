/*
 * Checks ui::contrastRatio on fixed colour pairs, and checks that ui::nullTextColor stays readable
 * against the base colour of several palettes.
 */
#include "Contrast.h"

#include <QPalette>
#include <gtest/gtest.h>

namespace {

// Only Text and Base are set, and every other role keeps its default.
QPalette palette(const char* text, const char* base)
{
    QPalette p;
    p.setColor(QPalette::Text, QColor(text));
    p.setColor(QPalette::Base, QColor(base));
    return p;
}

TEST(Contrast, RatiosAsTheGuidelinesDefineThem)
{
    EXPECT_NEAR(ui::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ui::contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(ui::contrastRatio(QColor("#767676"), Qt::white), 4.54, 0.01);
}

TEST(Contrast, NullCellsAreDimmedYetReadableInLightAndDarkPalettes)
{
    const struct {
        const char* name;
        QPalette palette;
    } cases[] = {
        {"light", palette("#000000", "#ffffff")},
        {"Fusion dark", palette("#ffffff", "#2a2a2a")},
        {"grey on grey", palette("#202020", "#c0c0c0")},
        {"soft dark", palette("#d0d0d0", "#303030")},
    };
    for (const auto& c : cases) {
        const QColor text = c.palette.color(QPalette::Text);
        const QColor base = c.palette.color(QPalette::Base);
        const QColor null = ui::nullTextColor(c.palette);
        // The null colour needs at least 4.5 against the background in every palette. Where
        // ordinary text contrasts strongly (above 6), the null colour must also differ from that
        // text by more than 1.3, so the dimming shows.
        EXPECT_GE(ui::contrastRatio(null, base), 4.5) << c.name;
        if (ui::contrastRatio(text, base) > 6.0) {
            EXPECT_GT(ui::contrastRatio(null, text), 1.3) << c.name << ": set apart from values";
        }
    }
}

} // namespace
