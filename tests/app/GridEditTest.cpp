#include "AppFixture.h"
#include "CellFormat.h"
#include "DataSetModel.h"
#include "RowSet.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <iostream>

namespace {

using testgui::pressKey;

// Editing in the grid with real key presses, as a user does.
class GridEdit : public App {
protected:
    void listAll()
    {
        start(testdata::SmallRows);
        // "5" lists only items; these tests want several editable columns.
        dm->ADOQry.Close();
        dm->ADOQry.setSQL("SELECT code, item, price FROM tblProducts WHERE category = 'Cab'");
        dm->ADOQry.Open();
        gridWidget()->setFocus();
    }

    ui::TDBGrid* gridWidget() const { return form->DBGrid1; }

    void goTo(int row, int column)
    {
        gridWidget()->setCurrentIndex(gridWidget()->model()->index(row, column));
    }

    // Keys go where the keyboard focus is: the first opens the cell's editor.
    static QWidget* focused()
    {
        return QApplication::focusWidget() ? QApplication::focusWidget() : nullptr;
    }

    void type(const QString& text, int key = Qt::Key_Return)
    {
        for (const QChar c : text)
            testgui::typeText(focused() ? focused() : gridWidget(), QString(c));
        QTest::keyClick(focused() ? focused() : gridWidget(), static_cast<Qt::Key>(key));
        // The editor hands its value over from the event loop.
        QCoreApplication::processEvents();
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(gridWidget(), static_cast<Qt::Key>(key), modifiers);
    }

    db::TDataSetState state() const { return gridWidget()->dataModel()->rowSet()->State(); }
};

TEST_F(GridEdit, TypedValueIsPostedWhenTheUserMovesToAnotherRow)
{
    listAll();
    goTo(0, 1);
    type("Optical cable");
    std::cerr << "DBG " << grid() << " focus="
              << (QApplication::focusWidget()
                      ? QApplication::focusWidget()->metaObject()->className()
                      : "none")
              << "\n";
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(gridWidget()->model()->headerData(0, Qt::Vertical).toString(), "I");
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C1'"), "HDMI cable\n");
    press(Qt::Key_Down);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C1'"), "Optical cable\n");
    EXPECT_EQ(gridWidget()->model()->headerData(1, Qt::Vertical).toString(), "\u25B6");
}

TEST_F(GridEdit, EscCancelsTheCellThenTheRow)
{
    listAll();
    goTo(0, 1);
    type("First");
    goTo(0, 2);
    type("99", Qt::Key_Escape); // closes the editor only
    EXPECT_EQ(grid(), "code|item|price\nC1|First|12.50\nC2|USB cable|8.00\n");
    press(Qt::Key_Escape); // then the row's pending change
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(grid(), "code|item|price\nC1|HDMI cable|12.50\nC2|USB cable|8.00\n");
    press(Qt::Key_Down);
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C1'"), "HDMI cable\n");
}

TEST_F(GridEdit, RejectedValueIsReportedAndTheRowKeepsTheEntry)
{
    listAll();
    goTo(0, 2);
    type("cheap");
    const std::string before = table();
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    press(Qt::Key_Down);
    QTest::qWait(50); // the grid moves back to the row once the error is closed
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(gridWidget()->currentIndex().row(), 0);
    EXPECT_EQ(gridWidget()->model()->index(0, 2).data(Qt::EditRole).toString(), "cheap");
    EXPECT_EQ(table(), before);
}

TEST_F(GridEdit, InsertedRowIsPostedWithTheTableDefaults)
{
    listAll();
    goTo(1, 0);
    press(Qt::Key_Insert);
    EXPECT_EQ(state(), db::TDataSetState::dsInsert);
    EXPECT_EQ(gridWidget()->model()->headerData(1, Qt::Vertical).toString(), "*");
    type("N9", Qt::Key_Tab);
    type("New cable");
    press(Qt::Key_Up);
    EXPECT_EQ(table("SELECT code, category, item, price, stock FROM tblProducts WHERE code = "
                    "'N9'"),
              "N9|NULL|New cable|0.0|0\n");
    EXPECT_EQ(grid(), "code|item|price\nC1|HDMI cable|12.50\nN9|New cable|0.00\nC2|USB "
                      "cable|8.00\n");
}

TEST_F(GridEdit, UntouchedNewRowIsDroppedWhenTheUserLeavesIt)
{
    listAll();
    goTo(1, 0);
    press(Qt::Key_Down); // on the last row: appends a row
    EXPECT_EQ(gridWidget()->model()->rowCount(), 3);
    EXPECT_EQ(state(), db::TDataSetState::dsInsert);
    press(Qt::Key_Up);
    EXPECT_EQ(gridWidget()->model()->rowCount(), 2);
    EXPECT_EQ(table("SELECT count(*) FROM tblProducts"), "7\n");
}

TEST_F(GridEdit, CtrlDeleteAsksAndDeletesOnlyOnOk)
{
    listAll();
    goTo(0, 0);
    testgui::Seen question;
    testgui::whenModal(testgui::record(question, pressKey(Qt::Key_Escape)));
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(question.text, "Delete record?");
    EXPECT_EQ(question.title, "Confirm");
    EXPECT_EQ(question.buttons, (QStringList{"OK", "Cancel"}));
    EXPECT_EQ(table("SELECT count(*) FROM tblProducts"), "7\n");

    testgui::whenModal(pressKey(Qt::Key_Return));
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(table("SELECT code FROM tblProducts WHERE category = 'Cab'"), "C2\n");
    EXPECT_EQ(grid(), "code|item|price\nC2|USB cable|8.00\n");
}

TEST_F(GridEdit, SummariesSayTheyCannotBeChanged)
{
    start(testdata::SmallRows);
    choose("10");
    gridWidget()->setFocus();
    goTo(0, 0);
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    QTest::keyClicks(gridWidget(), "X");
    EXPECT_NE(error.text.indexOf("cannot be changed"), -1) << error.text.toStdString();
    EXPECT_EQ(gridWidget()->dataModel()->rowSet()->State(), db::TDataSetState::dsBrowse);
}

TEST_F(GridEdit, CommandPostsThePendingChangeFirst)
{
    listAll();
    goTo(0, 1);
    goTo(0, 1);
    QTest::keyClicks(gridWidget(), "P");
    testgui::typeText(QApplication::focusWidget(), "osted by a command");
    choose("3"); // with the editor still open
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C1'"), "Posted by a command\n");
    EXPECT_EQ(grid(), "item\nPosted by a command\nUSB cable\n");
}

TEST_F(GridEdit, FailedPostKeepsTheWindowOpen)
{
    listAll();
    goTo(0, 2);
    type("cheap");
    testgui::whenModal(pressKey(Qt::Key_Return));
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    press(Qt::Key_Escape);
    EXPECT_TRUE(form->close());
}

TEST_F(GridEdit, TabMovesFromCellToCellAcrossRows)
{
    listAll();
    goTo(0, 2);
    press(Qt::Key_Tab);
    EXPECT_EQ(gridWidget()->currentIndex(), gridWidget()->model()->index(1, 0));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(gridWidget()->currentIndex(), gridWidget()->model()->index(0, 2));
}

TEST_F(GridEdit, LeavingTheGridForAnotherControlPostsTheRow)
{
    listAll();
    auto* other = new QLineEdit(form->centralWidget());
    other->show();
    goTo(1, 1);
    type("Left behind");
    other->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C2'"), "Left behind\n");
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
}

TEST_F(GridEdit, EditorNeverCutsALongStoredValue)
{
    listAll();
    testdata::runSql(dataFile, "UPDATE tblProducts SET item = printf('%.*c', 40000, 'x') || "
                               "char(10) || 'end' WHERE code = 'C2'");
    dm->ADOQry.Close();
    dm->ADOQry.Open();
    gridWidget()->setFocus();
    goTo(1, 1);
    press(Qt::Key_F2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    type("!");
    press(Qt::Key_Up);
    EXPECT_EQ(table("SELECT length(item), substr(item, -5) FROM tblProducts WHERE code = 'C2'"),
              "40005|\nend!\n");
}

TEST_F(GridEdit, LongValueIsPaintedCutButCopiedEditedAndPostedWhole)
{
    listAll();
    // "é" (two bytes) sits across the cut, and the text runs on long after it.
    testdata::runSql(dataFile, "UPDATE tblProducts SET item = printf('%.*c', 999, 'x') || "
                               "'é' || printf('%.*c', 200000, 'y') WHERE code = 'C2'");
    dm->ADOQry.Close();
    dm->ADOQry.Open();
    const QModelIndex item = gridWidget()->model()->index(1, 1);
    const QString whole = QString(999, 'x') + QString::fromUtf8("é") + QString(200000, 'y');
    EXPECT_EQ(item.data(Qt::DisplayRole).toString(),
              whole.left(ui::ShownTextLimit) + QChar(0x2026));
    EXPECT_EQ(item.data(Qt::EditRole).toString(), whole);
    gridWidget()->setFocus();
    goTo(1, 1);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), whole + "\n");
    // While the row is being edited the cell is shown from the edit buffer, cut the same way.
    goTo(1, 2);
    press(Qt::Key_F2);
    type("9.5", Qt::Key_Tab);
    EXPECT_EQ(item.data(Qt::DisplayRole).toString().size(), ui::ShownTextLimit + 1);
    press(Qt::Key_Up);
    EXPECT_EQ(table("SELECT item = printf('%.*c', 999, 'x') || 'é' || printf('%.*c', 200000, "
                    "'y'), price FROM tblProducts WHERE code = 'C2'"),
              "1|9.5\n");
}

TEST_F(GridEdit, CopyGivesTabSeparatedStoredValues)
{
    listAll();
    gridWidget()->selectAll();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "C1\tHDMI cable\t12.5\nC2\tUSB cable\t8\n");
}

} // namespace
