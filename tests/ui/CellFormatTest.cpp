/*
 * Checks the ui cell-format functions against fixed tables. It covers how stored values are shown
 * for each FieldFormat, and how long text is cut for display while the editor keeps it whole. It
 * also covers how typed entries become stored values and which declared column types count as
 * numeric.
 */
#include "CellFormat.h"

#include <gtest/gtest.h>

namespace {

using ui::FieldFormat;

TEST(CellFormat, DisplayTexts)
{
    struct Case {
        db::Value value;
        FieldFormat format;
        const char* shown;
    };
    // Null shows as "(null)" while an empty string shows nothing. Currency rounds to two decimals,
    // so 12.3457 gives 12.35 and the integer 12000 gives 12000.00.
    const Case cases[] = {
        {db::Value{}, FieldFormat::Plain, "(null)"},
        {std::string(), FieldFormat::Plain, ""},
        {std::int64_t{42}, FieldFormat::Plain, "42"},
        {0.1, FieldFormat::Plain, "0.1"},
        {12.3457, FieldFormat::Currency, "12.35"},
        {std::int64_t{12000}, FieldFormat::Currency, "12000.00"},
        {std::int64_t{1}, FieldFormat::YesNo, "Yes"},
        {std::int64_t{0}, FieldFormat::YesNo, "No"},
        {std::string("Ünïcode"), FieldFormat::Plain, "Ünïcode"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::displayText(c.value, c.format), QString::fromUtf8(c.shown)) << c.shown;
}

TEST(CellFormat, LongTextIsShownCutAtWholeCharacters)
{
    const int limit = ui::ShownTextLimit;
    struct Case {
        std::string stored;
        QString shown;
    };
    const QString e = QString::fromUtf8("é");
    // Lengths count characters, not UTF-8 bytes. limit-1 x's plus "éé" is limit+1 characters, so
    // it is cut after the first é and gets the ellipsis. limit-1 x's plus a single é is exactly
    // limit characters and shows whole.
    const Case cases[] = {
        {std::string(static_cast<size_t>(limit), 'x'), QString(limit, 'x')},
        {std::string(static_cast<size_t>(limit) + 1, 'x'), QString(limit, 'x') + QChar(0x2026)},
        // Two-byte characters count once each and are never split.
        {std::string(static_cast<size_t>(limit) - 1, 'x') + "éé",
         QString(limit - 1, 'x') + e + QChar(0x2026)},
        {std::string(static_cast<size_t>(limit) - 1, 'x') + "é", QString(limit - 1, 'x') + e},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::displayText(c.stored, FieldFormat::Plain), c.shown) << c.stored.size();
        EXPECT_EQ(ui::editText(c.stored), QString::fromStdString(c.stored));
    }
}

TEST(CellFormat, EditorStartsWithTheWholeStoredValue)
{
    EXPECT_EQ(ui::editText(12.3457), "12.3457");
    // The editor gets the shortest text that reads back as the same double, so the rounding error
    // of 0.1 + 0.2 stays visible.
    EXPECT_EQ(ui::editText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(ui::editText(std::string(1000, 'x')), QString(1000, 'x'));
    EXPECT_EQ(ui::editText(db::Value{}), "");
}

TEST(CellFormat, EntriesBecomeValues)
{
    // When the second argument is true, the entry is kept exactly as typed, spaces and all. When
    // it is false, the entry is trimmed and an all-blank entry becomes null.
    EXPECT_EQ(ui::entryValue("", true, FieldFormat::Plain), db::Value(std::string()));
    EXPECT_TRUE(db::isNull(ui::entryValue("  ", false, FieldFormat::Plain)));
    EXPECT_EQ(ui::entryValue(" 12 ", false, FieldFormat::Plain), db::Value(std::string("12")));
    EXPECT_EQ(ui::entryValue("Yes", false, FieldFormat::YesNo), db::Value(std::int64_t{1}));
    EXPECT_EQ(ui::entryValue("no", false, FieldFormat::YesNo), db::Value(std::int64_t{0}));
    EXPECT_EQ(ui::entryValue(" a'b ", true, FieldFormat::Plain), db::Value(std::string(" a'b ")));
}

TEST(CellFormat, PendingEntriesInNumericColumnsShowAsTheNumbersTheyBecome)
{
    struct Case {
        const char* entry;
        FieldFormat format;
        const char* shown;
    };
    // asColumnNumber first turns numeric-looking text into a number, so "1e3" displays as 1000
    // even in a Plain column.
    const Case cases[] = {
        {"12.5", FieldFormat::Currency, "12.50"},
        {" 7 ", FieldFormat::Currency, "7.00"},
        {"1", FieldFormat::YesNo, "Yes"},
        {"0", FieldFormat::YesNo, "No"},
        {"1e3", FieldFormat::Plain, "1000"},
        // Not a number: the engine will refuse it, so it stays as typed.
        {"12,5", FieldFormat::Currency, "12,5"},
        {"inf", FieldFormat::Currency, "inf"},
        {"abc", FieldFormat::Plain, "abc"},
    };
    for (const Case& c : cases) {
        const db::Value pending = ui::asColumnNumber(std::string(c.entry));
        EXPECT_EQ(ui::displayText(pending, c.format), QString::fromUtf8(c.shown)) << c.entry;
    }
}

TEST(CellFormat, NumericAffinityOfDeclaredTypes)
{
    // Matching ignores case, as "currency" shows, and an empty type is not numeric.
    for (const char* type : {"INTEGER", "REAL", "NUMERIC", "DOUBLE", "currency", "BIGINT"})
        EXPECT_TRUE(ui::numericDeclaredType(type)) << type;
    for (const char* type : {"", "TEXT", "VARCHAR(20)", "CLOB", "BLOB"})
        EXPECT_FALSE(ui::numericDeclaredType(type)) << type;
}

} // namespace
