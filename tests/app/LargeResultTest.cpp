#include "AppFixture.h"
#include "DataSetModel.h"
#include "RowSet.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <string>

namespace {

// Far more rows than the first fetch, so that the rest arrive in the
// background while the user scrolls, edits, inserts and deletes.
constexpr int Rows = 5000;

std::string manyRows(int rows = Rows)
{
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) +
           ") INSERT INTO tblProducts (code, category, item, price) SELECT printf('K%04d', i), "
           "'Cab', printf('Item %04d', i), i FROM n;";
}

class LargeResult : public App {
protected:
    void SetUp() override { startWith(Rows); }

    void startWith(int rowCount)
    {
        App::SetUp();
        const std::string rows = manyRows(rowCount);
        start(rows.c_str());
        gridWidget()->setFocus();
    }

    // Opens the listing afresh: only the first rows are in when this returns.
    void list()
    {
        dm->ADOQry.Close();
        dm->ADOQry.setSQL("SELECT code, item, price FROM tblProducts");
        dm->ADOQry.Open();
        ASSERT_EQ(model()->rowCount(), static_cast<int>(db::TADOQuery::FirstFetch));
        ASSERT_TRUE(model()->canFetchMore({}));
    }

    ui::TDBGrid* gridWidget() const { return form->DBGrid1; }
    QAbstractItemModel* model() const { return gridWidget()->model(); }
    void goTo(int row, int column) { gridWidget()->setCurrentIndex(model()->index(row, column)); }
    QString cell(int row, int column) const
    {
        return model()->index(row, column).data().toString();
    }

    void type(const QString& text, int key = Qt::Key_Return)
    {
        // Key by key where the focus is: the first key opens the cell's editor.
        for (const QChar c : text)
            testgui::typeText(QApplication::focusWidget(), QString(c));
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(gridWidget(), static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }

    const db::RowSet& rowSet() const { return *gridWidget()->dataModel()->rowSet(); }

    // Deletes K0031, the 31st row, with Ctrl+Delete and a confirmation.
    void deleteRow31()
    {
        goTo(30, 0);
        testgui::whenModal(testgui::pressKey(Qt::Key_Return));
        press(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE code = 'K0031'"), "0\n");
        EXPECT_EQ(cell(30, 0), "K0032");
    }

    // The grid, its row indicator and the table agree on how many rows there are.
    void expectRowsInStep(int rows)
    {
        EXPECT_EQ(model()->rowCount(), rows);
        EXPECT_EQ(gridWidget()->verticalHeader()->count(), rows);
        EXPECT_EQ(table("SELECT count(*) FROM tblProducts"), std::to_string(rows) + "\n");
    }
};

TEST_F(LargeResult, ScrollingAsksForMoreAndTheRestArrivesInTheBackground)
{
    list();
    gridWidget()->doItemsLayout();
    goTo(0, 0);
    // Ctrl+End goes to the last row in; reaching the end the view asks for more.
    QTest::keyClick(gridWidget(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_GT(model()->rowCount(), static_cast<int>(db::TADOQuery::FirstFetch));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model()->canFetchMore({}); }));
    expectRowsInStep(Rows);
    EXPECT_EQ(cell(Rows - 1, 0), "K5000");
    // Every row once, in order.
    std::string codes;
    for (int r = 0; r < Rows; r += 997)
        codes += cell(r, 0).toStdString() + " ";
    EXPECT_EQ(codes, "K0001 K0998 K1995 K2992 K3989 K4986 ");
}

TEST_F(LargeResult, EditInsertAndDeleteWhileRowsStillArrive)
{
    list();
    goTo(10, 1);
    type("Edited");
    press(Qt::Key_Down);
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'K0011'"), "Edited\n");
    expectRowsInStep(Rows);
    EXPECT_EQ(gridWidget()->currentIndex().row(), 11);

    list();
    goTo(20, 0);
    press(Qt::Key_Insert);
    EXPECT_EQ(model()->rowCount(), Rows + 1);
    EXPECT_EQ(gridWidget()->currentIndex().row(), 20);
    type("NEW1", Qt::Key_Tab);
    type("New item");
    press(Qt::Key_Up);
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'NEW1'"), "New item\n");
    EXPECT_EQ(cell(20, 0), "NEW1");
    EXPECT_EQ(cell(21, 0), "K0021");
    expectRowsInStep(Rows + 1);

    list();
    deleteRow31();
    expectRowsInStep(Rows);
    EXPECT_EQ(cell(Rows - 1, 0), "NEW1"); // read back after the rows it was inserted among
}

// An untouched new row above goes when the user moves down: the rows below
// move up, and the user must stay on the row chosen, not the one after it.
TEST_F(LargeResult, DroppedNewRowAboveKeepsTheUserOnTheChosenRow)
{
    list();
    goTo(40, 1);
    press(Qt::Key_Insert);
    EXPECT_EQ(cell(41, 0), "K0041");
    press(Qt::Key_Down); // onto K0041, which moves up into row 40
    EXPECT_EQ(model()->rowCount(), Rows);
    EXPECT_EQ(gridWidget()->currentIndex().row(), 40);
    EXPECT_EQ(cell(40, 0), "K0041");
    EXPECT_EQ(model()->headerData(40, Qt::Vertical).toString(), "\u25B6");
    EXPECT_EQ(model()->headerData(41, Qt::Vertical).toString(), "");
    type("Chosen");
    press(Qt::Key_Down);
    EXPECT_EQ(table("SELECT code FROM tblProducts WHERE item = 'Chosen'"), "K0041\n");
    expectRowsInStep(Rows);
}

// Rows fetched in the background reach the grid in steps, so for a while the
// row set holds rows the grid does not count yet; edits, inserts and deletes
// made then must land on the rows the user sees.
class HeldBackRows : public LargeResult {
protected:
    static constexpr int Many = 200000;

    void SetUp() override { startWith(Many); }

    // Lets the background fetch run, a turn of the event loop at a time,
    // until the row set holds rows that the grid has not been told of.
    void untilRowsAreHeldBack()
    {
        for (int turn = 0; turn < 1000 && !heldBack(); ++turn)
            QCoreApplication::processEvents();
        ASSERT_TRUE(heldBack()) << "no rows were held back from the grid";
    }
    bool heldBack() const
    {
        return !rowSet().fetchedAll() &&
               rowSet().rowCount() > static_cast<size_t>(model()->rowCount());
    }
    void expectGridInStepWithRowSet()
    {
        EXPECT_EQ(gridWidget()->verticalHeader()->count(), model()->rowCount());
        EXPECT_LE(static_cast<size_t>(model()->rowCount()), rowSet().rowCount());
    }
};

TEST_F(HeldBackRows, EditInsertAndDeleteWhileRowsAreHeldBack)
{
    list();
    untilRowsAreHeldBack();
    goTo(10, 1);
    type("Edited"); // the row is pending while the rest still arrive
    EXPECT_EQ(model()->headerData(10, Qt::Vertical).toString(), "I");
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    expectGridInStepWithRowSet();
    EXPECT_EQ(cell(10, 1), "Edited");
    EXPECT_EQ(cell(11, 1), "Item 0012");
    press(Qt::Key_Down); // posts, which reads the rest of the result first
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'K0011'"), "Edited\n");
    expectRowsInStep(Many);

    // A new row reads the rest first too: the grid then counts every row.
    list();
    untilRowsAreHeldBack();
    goTo(20, 0);
    press(Qt::Key_Insert);
    EXPECT_TRUE(rowSet().fetchedAll());
    EXPECT_EQ(model()->rowCount(), Many + 1);
    EXPECT_EQ(gridWidget()->verticalHeader()->count(), Many + 1);
    EXPECT_EQ(cell(21, 0), "K0021");
    press(Qt::Key_Escape);
    EXPECT_EQ(model()->rowCount(), Many);
    EXPECT_EQ(cell(20, 0), "K0021");

    list();
    untilRowsAreHeldBack();
    deleteRow31();
    expectRowsInStep(Many - 1);
}

TEST_F(HeldBackRows, EveryRowArrivesOnceAndTheEndShowsAtOnce)
{
    list();
    untilRowsAreHeldBack();
    // Reaching the end of what the grid shows brings what has arrived at once.
    const size_t arrived = rowSet().rowCount();
    QTest::keyClick(gridWidget(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_GE(static_cast<size_t>(model()->rowCount()), arrived);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model()->canFetchMore({}); }));
    expectRowsInStep(Many);
    std::string codes;
    for (int r = 0; r < Many; r += 49999)
        codes += cell(r, 0).toStdString() + " ";
    EXPECT_EQ(codes, "K0001 K50000 K99999 K149998 K199997 ");
}

} // namespace
