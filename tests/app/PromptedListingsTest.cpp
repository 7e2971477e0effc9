/*
 * Runs each prompted listing on a small table plus a row with quotes, answering every prompt
 * either by cancelling or by typing an entry, and compares the grid with the expected text. After
 * all the cases, the table contents and the schema are unchanged, so no entry was run as SQL.
 */
#include "AppFixture.h"
#include "TestData.h"

#include <QTest>

namespace {

using testgui::pressKey;
using testgui::typeAndPress;

// One case: the command's caption, one answer per prompt in prompt order, and the grid text
// expected afterwards.
struct Prompted {
    const char* command;
    std::vector<const char*> entries; // nullptr: cancel that prompt
    const char* shown;
};

// A row whose name holds a double quote, to show quotes match as themselves.
const char* const QuoteRow =
    "INSERT INTO tblProducts (code, category, item, price) VALUES ('Q1', 'BAG', "
    "'Sleeve 15.6\" it''s', 30);";

// The searches on the item list in the order of the item index they scan,
// which holds the table's key that each row brings along.
const Prompted PromptedListings[] = {
    {"6", {"pri"}, "item|category\nLaser printer|PRI\n"},
    {"6", {nullptr}, "item|category\nLaptop bag|BAG\nSleeve|BAG\nSleeve 15.6\" it's|BAG\n"},
    {"6", {""}, "item|category\n"},
    {"7", {"100", "300"}, "item|price\nLaptop bag|150.00\nPower bank|250.00\n"},
    {"7", {nullptr, nullptr}, "item|price\nLaptop bag|150.00\n"},
    {"7", {"300", "100"}, "item|price\n"},
    {"7", {"abc", "def"}, "item|price\n"},
    {"8", {"cable"}, "item\nHDMI cable\nUSB cable\n"},
    {"8",
     {nullptr},
     "item\nHDMI cable\nLaser printer\nPower bank\nSleeve\nSleeve 15.6\" it's\nUSB "
     "cable\nWindows tablet\n"},
    {"8",
     {""},
     "item\nHDMI cable\nLaptop bag\nLaser printer\nPower bank\nSleeve\nSleeve 15.6\" "
     "it's\nUSB cable\nWindows tablet\n"},
    {"8", {"\""}, "item\nSleeve 15.6\" it's\n"},
    {"8", {"'s"}, "item\nSleeve 15.6\" it's\n"},
    {"8", {"c_ble"}, "item\nHDMI cable\nUSB cable\n"},
    {"8", {"x' OR '1'='1"}, "item\n"},
    {"9", {nullptr}, "item\nWindows tablet\n"},
    {"9", {"la"}, "item\nLaptop bag\nLaser printer\n"},
    {"9", {"%r"}, "item\nLaser printer\nPower bank\n"},
    {"9", {"x' OR '1'='1"}, "item\n"},
};

TEST_F(App, PromptedListingsUseTheEntriesOnlyAsValues)
{
    // QuoteRow is appended to SmallRows so the double quote and the doubled single quote go
    // through the entries.
    start((std::string(testdata::SmallRows) + QuoteRow).c_str());
    const std::string before = table();
    // The schema snapshot catches any statement an entry might have turned into a change of tables
    // or indexes.
    const std::string schema = table("SELECT type, name, sql FROM sqlite_schema");
    for (const Prompted& c : PromptedListings) {
        // Answers are queued in prompt order; whenModals gives one to each modal dialog as it
        // appears.
        std::vector<std::function<void(QWidget*)>> answers;
        std::string entries;
        for (const char* entry : c.entries) {
            if (!entry) {
                answers.push_back(pressKey(Qt::Key_Escape));
                entries += "<cancel> ";
                continue;
            }
            // Backspace clears the selected default before typing.
            answers.emplace_back([text = QString::fromUtf8(entry)](QWidget* dialog) {
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Backspace);
                typeAndPress(text, Qt::Key_Return)(dialog);
            });
            // This text is only for the failure message, showing which entries a case used.
            entries += std::string("[") + entry + "] ";
        }
        testgui::whenModals(std::move(answers));
        choose(c.command);
        EXPECT_EQ(grid(), c.shown) << "command " << c.command << " with " << entries;
    }
    EXPECT_EQ(table(), before);
    EXPECT_EQ(table("SELECT type, name, sql FROM sqlite_schema"), schema);
}

} // namespace
