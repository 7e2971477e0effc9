/*
 * Tests the menu commands that change products. Each test starts the program on SmallRows and
 * registers answers for the coming dialogs with whenModal(s) before choosing the item. It then
 * compares the database through table() and the grid through grid().
 */
#include "AppFixture.h"
#include "TestData.h"

#include <QMessageBox>
#include <QTest>

namespace {

using testgui::pressKey;

// The handler presses Backspace in the dialog's focused widget, then types the text and presses
// Return. enter("") thus submits after only the Backspace.
std::function<void(QWidget*)> enter(const char* text)
{
    return [entry = QString::fromUtf8(text)](QWidget* dialog) {
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Backspace);
        testgui::typeAndPress(entry, Qt::Key_Return)(dialog);
    };
}

TEST_F(App, PriceRiseTwiceRaisesTwiceAndEmptiesTheGrid)
{
    start(testdata::SmallRows);
    choose("1");
    for (int i = 0; i < 2; ++i) {
        testgui::whenModal(enter("bag"));
        choose("13");
    }
    // The expected prices equal 150 and 40, each raised by 5% twice: 150 × 1.05 × 1.05 = 165.375.
    EXPECT_EQ(table("SELECT code, price FROM tblProducts WHERE category = 'BAG'"),
              "B1|165.375\nB2|44.1\n");
    // A lone newline means an empty grid: no title line text and no rows.
    EXPECT_EQ(grid(), "\n");
    // A category with no products must leave every row as it was.
    testgui::whenModal(enter("nothing"));
    const std::string before = table();
    choose("13");
    EXPECT_EQ(table(), before);
}

TEST_F(App, WarrantyTwoForPrinters)
{
    start(testdata::SmallRows);
    choose("14");
    EXPECT_EQ(table("SELECT code FROM tblProducts WHERE warranty = 2"), "B2\nP1\n");
    EXPECT_EQ(grid(), "\n");
}

TEST_F(App, AddingAProductReportsTheOutcome)
{
    start(testdata::SmallRows);
    // The added handler records the last dialog's text and closes it with Return. Each call
    // answers the prompts in order and returns the outcome message.
    const auto addWith = [&](std::vector<std::function<void(QWidget*)>> prompts) {
        testgui::Seen message;
        prompts.push_back(testgui::record(message, pressKey(Qt::Key_Return)));
        testgui::whenModals(std::move(prompts));
        choose("15");
        return message.text.toStdString();
    };
    // Escape on all seven prompts leaves the command its defaults, which must produce the iPAD row
    // checked next.
    const std::vector<std::function<void(QWidget*)>> defaults(7, pressKey(Qt::Key_Escape));
    EXPECT_EQ(addWith(defaults), "Record added");
    EXPECT_EQ(table("SELECT * FROM tblProducts WHERE code = 'iPAD'"),
              "iPAD|TAB|iPAD|1|12000.0|100|0\n");
    EXPECT_EQ(addWith(defaults), "Record not added"); // the same code again
    EXPECT_EQ(grid(), "\n");

    const std::string before = table();
    // The answers fill code, category, name, warranty, price, stock and sale in that order. An
    // empty price here, and a sale of 7 next, must each be refused without touching the table.
    EXPECT_EQ(addWith({enter("N1"), enter("TAB"), enter("x"), enter("1"), enter(""), enter("1"),
                       enter("0")}),
              "Record not added");
    EXPECT_EQ(addWith({enter("N2"), enter("TAB"), enter("x"), enter("1"), enter("5"), enter("1"),
                       enter("7")}),
              "Record not added");
    EXPECT_EQ(table(), before);

    const char* hostile = "x'); DROP TABLE tblProducts; --";
    // Quotes and SQL text must be stored as typed, and the table must still exist afterwards.
    EXPECT_EQ(addWith({enter(hostile), enter("\"TAB\""), enter("Ünï 'quoted'"), enter("2"),
                       enter("0.5"), enter("0"), enter("1")}),
              "Record added");
    EXPECT_EQ(table("SELECT * FROM tblProducts WHERE sale = 1 AND price = 0.5"),
              std::string(hostile) + "|\"TAB\"|Ünï 'quoted'|2|0.5|0|1\n");
}

TEST_F(App, RemovingProductsOutOfStockAsksFirst)
{
    start(testdata::SmallRows);
    const std::string before = table();
    // N, Escape and closing the window each refuse the deletion.
    for (const auto& answer :
         {pressKey(Qt::Key_N), pressKey(Qt::Key_Escape), testgui::closeWindow()}) {
        testgui::Seen question;
        testgui::Seen message;
        testgui::whenModals({testgui::record(question, answer),
                             testgui::record(message, pressKey(Qt::Key_Return))});
        choose("16");
        EXPECT_EQ(question.text, "Are you sure you want to delete the records?");
        EXPECT_EQ(message.text, "Records not deleted");
        EXPECT_EQ(table(), before);
        EXPECT_EQ(grid(), "\n");
    }
    // Return confirms. The second pass finds no stock-0 rows left and still reports success.
    for (int i = 0; i < 2; ++i) {
        testgui::Seen message;
        testgui::whenModals(
            {pressKey(Qt::Key_Return), testgui::record(message, pressKey(Qt::Key_Escape))});
        choose("16");
        EXPECT_EQ(message.text, "Records deleted"); // also when nothing was left to delete
    }
    EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE stock = 0"), "0\n");
    EXPECT_EQ(table("SELECT count(*) FROM tblProducts"), "5\n");
}

} // namespace
