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
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(gridWidget()->model()->headerData(0, Qt::Vertical).toString(), "I");
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C1'"), "HDMI cable\n");
    press(Qt::Key_Down);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(table("SELECT item FROM tblProducts WHERE code = 'C1'"), "Optical cable\n");
    EXPECT_EQ(gridWidget()->model()->headerData(1, Qt::Vertical).toString(), "\u25B6");
}

// Command 3 shows two of three products of one item, alike in its one column;
// the row's key goes with it unseen, and the post changes the product edited.
TEST_F(GridEdit, APostChangesTheProductEditedAndNoTwinOfIt)
{
    start((std::string(testdata::SmallRows) +
           "INSERT INTO tblProducts (code, category, item, price) VALUES ('X1', 'Cab', 'Twin "
           "adapter', 5), ('X2', 'BAT', 'Twin adapter', 5), ('X3', 'Cab', 'Twin adapter', 5);")
              .c_str());
    choose("3");
    EXPECT_EQ(grid(), "item\nHDMI cable\nUSB cable\nTwin adapter\nTwin adapter\n");
    EXPECT_EQ(gridWidget()->model()->columnCount(), 1);
    gridWidget()->setFocus();
    goTo(3, 0);
    type("Twin adapter v2");
    press(Qt::Key_Up);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(table("SELECT code, item FROM tblProducts WHERE code LIKE 'X%'"),
              "X1|Twin adapter\nX2|Twin adapter\nX3|Twin adapter v2\n");
    EXPECT_EQ(grid(), "item\nHDMI cable\nUSB cable\nTwin adapter\nTwin adapter v2\n");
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
    EXPECT_TRUE(error.text.endsWith("Press Esc to discard the change."))
        << error.text.toStdString();
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(gridWidget()->currentIndex().row(), 0);
    EXPECT_EQ(gridWidget()->model()->index(0, 2).data(Qt::EditRole).toString(), "cheap");
    EXPECT_EQ(table(), before);
    // And it does.
    press(Qt::Key_Escape);
    press(Qt::Key_Down);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(gridWidget()->currentIndex().row(), 1);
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

// A change the table refuses must never trap the user: a command or closing
// the window asks whether to discard it, naming why it cannot be saved.
TEST_F(GridEdit, RefusedChangeAsksBeforeACommandOrClosingAndNoKeepsIt)
{
    struct Case {
        const char* name;
        bool closeWindow; // else command "3"
        int answer;
    };
    for (const Case& c :
         {Case{"command, No", false, Qt::Key_Escape}, Case{"command, Yes", false, Qt::Key_Return},
          Case{"close, No", true, Qt::Key_Escape}, Case{"close, Yes", true, Qt::Key_Return}}) {
        SCOPED_TRACE(c.name);
        listAll();
        goTo(0, 2);
        type("abc");
        const std::string before = table();
        testgui::Seen question;
        testgui::whenModal(testgui::record(question, pressKey(c.answer)));
        const bool closed = c.closeWindow && form->close();
        if (!c.closeWindow)
            choose("3");
        EXPECT_EQ(question.title, "Confirm");
        EXPECT_EQ(question.buttons, (QStringList{"&Yes", "&No"}));
        EXPECT_NE(question.text.indexOf("cannot be saved"), -1) << question.text.toStdString();
        EXPECT_NE(question.text.indexOf("price"), -1)
            << question.text.toStdString(); // why: the column
        EXPECT_NE(question.text.indexOf("Discard"), -1) << question.text.toStdString();
        const bool yes = c.answer == Qt::Key_Return;
        if (c.closeWindow) {
            EXPECT_EQ(closed, yes);
        } else {
            EXPECT_EQ(dm->ADOQry.SQL(), yes ? "SELECT item FROM tblProducts WHERE category = "
                                              "\"Cab\""
                                            : "SELECT code, item, price FROM tblProducts WHERE "
                                              "category = 'Cab'");
        }
        if (!yes) {
            EXPECT_EQ(state(), db::TDataSetState::dsEdit);
            EXPECT_EQ(gridWidget()->model()->index(0, 2).data(Qt::EditRole).toString(), "abc");
        }
        EXPECT_EQ(table(), before);
        dm.reset();
        form.reset();
        std::filesystem::remove(dataFile);
    }
}

TEST_F(GridEdit, DeletingTheRowBeingEditedDeletesItAsItWasRead)
{
    listAll();
    goTo(0, 2);
    type("abc"); // a change that could never be saved
    testgui::Seen question;
    testgui::whenModal(testgui::record(question, pressKey(Qt::Key_Return)));
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(question.text, "Delete record?");
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(table("SELECT code FROM tblProducts WHERE category = 'Cab'"), "C2\n");
    EXPECT_EQ(grid(), "code|item|price\nC2|USB cable|8.00\n");
}

// Esc drops a new row whatever it holds; the old grid posted one that held a
// committed entry while the row left the view.
TEST_F(GridEdit, EscDropsANewRowTypedIntoOrNot)
{
    struct Case {
        const char* name;
        const char* code; // typed into the new row's first cell, or nothing
        bool editorOpen;  // the last entry is still in its editor
    };
    for (const Case& c : {Case{"untouched", "", false}, Case{"entry handed over", "N9", false},
                          Case{"entry in the editor", "N9", true}}) {
        SCOPED_TRACE(c.name);
        listAll();
        const std::string before = table();
        goTo(1, 0);
        press(Qt::Key_Insert);
        if (*c.code)
            type(c.code, c.editorOpen ? Qt::Key_Escape : Qt::Key_Tab);
        if (c.editorOpen) { // the first Esc closed the editor only
            EXPECT_EQ(state(), db::TDataSetState::dsInsert);
        }
        press(Qt::Key_Escape);
        EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(grid(), "code|item|price\nC1|HDMI cable|12.50\nC2|USB cable|8.00\n");
        EXPECT_EQ(gridWidget()->currentIndex().row(), 1);
        press(Qt::Key_Up); // leaving the row writes nothing either
        EXPECT_EQ(table(), before);
        dm.reset();
        form.reset();
        std::filesystem::remove(dataFile);
    }
}

// Makes a file immutable, as chattr +i does, for as long as it lives: a file
// that even root cannot write.
class Immutable {
public:
    explicit Immutable(std::string path)
        : m_path(std::move(path))
        , m_set(setFlag(true))
    {
    }
    ~Immutable()
    {
        if (m_set)
            setFlag(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return m_set; }

private:
    bool setFlag(bool on) const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    std::string m_path;
    bool m_set;
};

// A file that cannot be written is said at the first key, with the reason,
// before the user types anything; the commands keep their own errors.
TEST_F(GridEdit, UnwritableDataFileIsRefusedAtTheFirstKey)
{
    testdata::makeDataFile(dataFile, testdata::SmallRows);
    const Immutable immutable(dataFile);
    if (!immutable.set())
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    const std::string before = testdata::fileChecksum(dataFile);
    form = std::make_unique<TForm1>();
    dm = std::make_unique<TDM>();
    form->attach(*dm);
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dm->ADOConnection1.Connected(); }));
    choose("1");
    gridWidget()->setFocus();
    goTo(0, 0);
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    QTest::keyClicks(gridWidget(), "X");
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_NE(error.text.indexOf("immutable"), -1) << error.text.toStdString();
    EXPECT_NE(error.text.indexOf(QString::fromStdString(dataFile)), -1);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(gridWidget()->indexWidget(gridWidget()->currentIndex()), nullptr); // no editor

    testgui::Seen commandError;
    testgui::whenModal(testgui::record(commandError, pressKey(Qt::Key_Return)));
    choose("14");
    EXPECT_EQ(commandError.icon, QMessageBox::Critical);
    EXPECT_FALSE(commandError.text.isEmpty());
    EXPECT_EQ(testdata::fileChecksum(dataFile), before);
    dm.reset();
    form.reset();
}

// Advice is given only where it can work: command 15 cannot add a product to
// a file that cannot be written, so Insert there says only why not.
TEST_F(GridEdit, InsertOnAnUnwritableFileGivesNoAdviceThatCannotWork)
{
    testdata::makeDataFile(dataFile, testdata::ManyRows);
    const Immutable immutable(dataFile);
    if (!immutable.set())
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    form = std::make_unique<TForm1>();
    dm = std::make_unique<TDM>();
    form->attach(*dm);
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dm->ADOConnection1.Connected(); }));
    for (const char* listing : {"1", "code"}) {
        SCOPED_TRACE(listing);
        if (std::string(listing) == "1") {
            choose("1");
        } else {
            dm->ADOQry.Close();
            dm->ADOQry.setSQL("SELECT code, item FROM tblProducts");
            dm->ADOQry.Open();
        }
        ASSERT_LT(gridWidget()->model()->rowCount(), testdata::ManyRowsCount);
        gridWidget()->setFocus();
        goTo(3, 0);
        testgui::Seen error;
        testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
        press(Qt::Key_Insert);
        EXPECT_NE(error.text.indexOf("immutable"), -1) << error.text.toStdString();
        EXPECT_EQ(error.text.indexOf("Command 15"), -1) << error.text.toStdString();
        EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    }
    dm.reset();
    form.reset();
}

// Down and Tab on the last row of a file that cannot be written say why no
// row is added, as Insert does, and add none.
TEST_F(GridEdit, DownAndTabAtTheEndOfAnUnwritableFileSayWhy)
{
    testdata::makeDataFile(dataFile, testdata::SmallRows);
    const Immutable immutable(dataFile);
    if (!immutable.set())
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    form = std::make_unique<TForm1>();
    dm = std::make_unique<TDM>();
    form->attach(*dm);
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dm->ADOConnection1.Connected(); }));
    dm->ADOQry.Close();
    dm->ADOQry.setSQL("SELECT code, item FROM tblProducts");
    dm->ADOQry.Open();
    gridWidget()->setFocus();
    const int rows = gridWidget()->model()->rowCount();
    ASSERT_TRUE(gridWidget()->dataModel()->complete());
    for (const int key : {Qt::Key_Down, Qt::Key_Tab}) {
        SCOPED_TRACE(key == Qt::Key_Down ? "Down" : "Tab");
        goTo(rows - 1, 1);
        testgui::Seen error;
        testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
        press(key);
        EXPECT_EQ(error.icon, QMessageBox::Critical);
        EXPECT_NE(error.text.indexOf("attributes forbid writing"), -1) << error.text.toStdString();
        EXPECT_EQ(gridWidget()->model()->rowCount(), rows);
        EXPECT_EQ(gridWidget()->currentIndex(), gridWidget()->model()->index(rows - 1, 1));
        EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    }
    dm.reset();
    form.reset();
}

// A file made immutable while the program has it open is named as that when
// a change is posted, not as an input/output error; nothing is saved.
TEST_F(GridEdit, AFileMadeImmutableWhileOpenIsNamedAsThat)
{
    listAll();
    const std::string before = table();
    const std::string bytes = testdata::fileChecksum(dataFile);
    auto immutable = std::make_unique<Immutable>(dataFile);
    if (!immutable->set())
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    goTo(0, 1);
    type("Changed");
    ASSERT_EQ(state(), db::TDataSetState::dsEdit);
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    press(Qt::Key_Down);
    ASSERT_EQ(error.icon, QMessageBox::Critical) << "the post was refused";
    EXPECT_NE(error.text.indexOf("cannot be changed: its attributes forbid writing"), -1)
        << error.text.toStdString();
    EXPECT_NE(error.text.indexOf(QString::fromStdString(dataFile)), -1);
    EXPECT_EQ(error.text.indexOf("input/output"), -1) << error.text.toStdString();
    EXPECT_EQ(testdata::fileChecksum(dataFile), bytes);
    press(Qt::Key_Escape);
    // Once the protection is lifted, the next command undoes what the refused
    // write left half done, and the table is as it was.
    immutable.reset();
    choose("1");
    EXPECT_EQ(table(), before);
}

// Every product needs its code: a listing without it cannot start a new row.
TEST_F(GridEdit, NewRowInAListingWithoutCodeIsRefusedAtOnce)
{
    for (const int key : {Qt::Key_Insert, Qt::Key_Down}) {
        SCOPED_TRACE(key == Qt::Key_Insert ? "Insert" : "Down on the last row");
        start(testdata::SmallRows);
        choose("5");
        gridWidget()->setFocus();
        goTo(gridWidget()->model()->rowCount() - 1, 0);
        const std::string before = grid();
        testgui::Seen error;
        testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
        press(key);
        EXPECT_EQ(error.icon, QMessageBox::Critical);
        EXPECT_NE(error.text.indexOf("needs its code"), -1) << error.text.toStdString();
        EXPECT_NE(error.text.indexOf("does not show"), -1) << error.text.toStdString();
        EXPECT_NE(error.text.indexOf("Command 15"), -1) << error.text.toStdString();
        EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(grid(), before);
        dm.reset();
        form.reset();
        std::filesystem::remove(dataFile);
    }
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
