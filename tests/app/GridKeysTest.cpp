#include "AppFixture.h"
#include "DataSetModel.h"
#include "ErrorBoxCounter.h"
#include "RowSet.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TestData.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <QToolTip>
#include <string>
#include <utility>

namespace {

using testgui::pressKey;

// Far more rows than the first fetch of 50.
constexpr int Rows = 3000;
// Enough that the rest is still arriving while the test presses its keys.
constexpr int Arriving = 200000;

std::string rowsSql(int rows)
{
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) +
           ") INSERT INTO tblProducts (code, category, item, price) SELECT printf('K%04d', i), "
           "'Cab', printf('Item %04d', i), i FROM n;";
}

// The grid as a user drives it, with the keyboard and the mouse, on a result
// larger than the first fetch.
class GridKeys : public App {
protected:
    void startWith(int rows)
    {
        start(rowsSql(rows).c_str());
        grid()->setFocus();
    }

    // A listing that can take new rows: it shows `code`.
    void list()
    {
        dm->ADOQry.Close();
        dm->ADOQry.setSQL("SELECT code, item, price FROM tblProducts");
        dm->ADOQry.Open();
        ASSERT_EQ(model()->rowCount(), static_cast<int>(db::TADOQuery::FirstFetch));
        grid()->setFocus();
    }
    void untilComplete()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->dataModel()->complete(); }, 60000));
    }

    ui::TDBGrid* grid() const { return form->DBGrid1; }
    QAbstractItemModel* model() const { return grid()->model(); }
    void goTo(int row, int column) { grid()->setCurrentIndex(model()->index(row, column)); }
    QString cell(int row, int column) const
    {
        return model()->index(row, column).data().toString();
    }
    QModelIndex current() const { return grid()->currentIndex(); }
    db::TDataSetState state() const { return grid()->dataModel()->rowSet()->State(); }

    // Where the keyboard focus is, as a key press goes.
    static QWidget* focused() { return QApplication::focusWidget(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        backToTheWindow();
        QTest::keyClick(focused(), static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }
    void typeIn(const QString& text) const
    {
        backToTheWindow();
        for (const QChar c : text)
            testgui::typeText(focused(), QString(c));
    }
    void doubleClick(const QModelIndex& index) const
    {
        backToTheWindow();
        grid()->scrollTo(index);
        QCoreApplication::processEvents();
        const QPoint at = grid()->visualRect(index).center();
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // A window system gives the window the focus back when a dialog closes;
    // the offscreen one does not.
    void backToTheWindow() const
    {
        if (!form->isActiveWindow()) {
            form->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
    }
};

TEST_F(GridKeys, CtrlEndWhileRowsArriveGoesOnToTheTrueLastRow)
{
    startWith(Arriving);
    list();
    int turns = 0; // the event loop's turns while the rest arrives
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    counter.start(0);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_LT(current().row(), Arriving - 1) << "the test needs rows still to arrive";
    EXPECT_TRUE(grid()->goingToEnd());
    EXPECT_EQ(grid()->viewport()->cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current().row() == Arriving - 1; }, 60000));
    EXPECT_EQ(cell(current().row(), 0), "K200000");
    EXPECT_EQ(current().column(), 2);
    EXPECT_GT(turns, 20) << "the window must go on answering while the rows arrive";
    EXPECT_FALSE(grid()->goingToEnd());
    EXPECT_NE(grid()->viewport()->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(grid()->whereText(), "Row 200000 of 200000");

    // Another key meanwhile is the user's choice: the grid stays where it took them.
    list();
    key(Qt::Key_End, Qt::ControlModifier);
    const int reached = current().row();
    key(Qt::Key_Up);
    EXPECT_FALSE(grid()->goingToEnd());
    untilComplete();
    EXPECT_EQ(current().row(), reached - 1);
}

// Reaching the end of the first rows reads more at once, which may be all the
// rest: Ctrl+End must not stop at the row that was last before.
TEST_F(GridKeys, CtrlEndGoesToTheLastRowAlsoWhenTheRestArrivesAtOnce)
{
    // A rest of fewer rows than one read takes, however slow the machine.
    constexpr int Few = 200;
    startWith(Few);
    list();
    goTo(0, 1);
    key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(grid()->dataModel()->complete())
        << "the test needs the rest to arrive with the key itself";
    QCoreApplication::processEvents();
    EXPECT_EQ(current(), model()->index(Few - 1, 2));
    EXPECT_FALSE(grid()->goingToEnd());
}

TEST_F(GridKeys, CommandsRunFromTheKeyboardLeaveTheFocusInTheGrid)
{
    startWith(Rows);
    struct Case {
        const char* name;
        int enterKey; // what takes the user to the menu bar
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c :
         {Case{"Alt", Qt::Key_Alt, Qt::AltModifier}, Case{"F10", Qt::Key_F10, Qt::NoModifier},
          Case{"Alt again", Qt::Key_Alt, Qt::AltModifier}}) {
        SCOPED_TRACE(c.name);
        key(c.enterKey, c.modifiers);
        ASSERT_EQ(focused(), form->MainMenu1);
        key(Qt::Key_Return); // command 1
        EXPECT_EQ(dm->ADOQry.SQL(), "SELECT item, price FROM tblProducts WHERE price < 100");
        EXPECT_EQ(focused(), grid());
        ASSERT_EQ(current().row(), 0);
        key(Qt::Key_Down);
        EXPECT_EQ(current().row(), 1);
        key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_GT(current().row(), 1);
    }
}

TEST_F(GridKeys, CtrlDeleteAsksAlsoWhileTheCellEditorIsOpen)
{
    startWith(Rows);
    enum class Opened { F2, DoubleClick, Typing };
    for (const Opened how : {Opened::F2, Opened::DoubleClick, Opened::Typing}) {
        SCOPED_TRACE(static_cast<int>(how));
        list();
        goTo(30, 1);
        const std::string code = cell(30, 0).toStdString();
        const QString next = cell(31, 0);
        if (how == Opened::F2)
            key(Qt::Key_F2);
        else if (how == Opened::DoubleClick)
            doubleClick(current());
        else
            typeIn("Typed");
        ASSERT_TRUE(qobject_cast<QLineEdit*>(focused())) << "the cell's editor is open";
        testgui::Seen question;
        testgui::whenModal(testgui::record(question, pressKey(Qt::Key_Return)));
        key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(question.text, "Delete record?");
        EXPECT_EQ(table(("SELECT count(*) FROM tblProducts WHERE code = '" + code + "'").c_str()),
                  "0\n");
        EXPECT_EQ(cell(30, 0), next);
        EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE item = 'Typed'"), "0\n");
    }

    // Cancel keeps the row and what was typed into it.
    list();
    goTo(30, 1);
    typeIn("Kept");
    const std::string kept = cell(30, 0).toStdString();
    testgui::whenModal(pressKey(Qt::Key_Escape));
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(table(("SELECT count(*) FROM tblProducts WHERE code = '" + kept + "'").c_str()),
              "1\n");
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(cell(30, 1), "Kept");
}

// The cell a screen reader is given when it asks the grid where the focus is.
// What the grid announces is not seen here: offscreen, accessibility is never
// active, so no announcement is sent.
QString focusCell(ui::TDBGrid* grid)
{
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    QAccessibleInterface* cell = table ? table->focusChild() : nullptr;
    if (!cell || !cell->tableCellInterface())
        return {};
    return QStringLiteral("%1,%2")
        .arg(cell->tableCellInterface()->rowIndex())
        .arg(cell->tableCellInterface()->columnIndex());
}

TEST_F(GridKeys, TabOnTheLastCellDoesWhatDownDoesAndTheAccessibleFocusFollows)
{
    startWith(Rows);

    // A listing that shows code: a new row at the end, its first cell current.
    list();
    untilComplete();
    goTo(Rows - 1, 2);
    key(Qt::Key_Tab);
    EXPECT_EQ(model()->rowCount(), Rows + 1);
    EXPECT_EQ(state(), db::TDataSetState::dsInsert);
    EXPECT_EQ(current(), model()->index(Rows, 0));
    EXPECT_EQ(focusCell(grid()), QString("%1,0").arg(Rows));
    key(Qt::Key_Escape);
    // The same from the cell's editor: the entry is saved with its row.
    goTo(Rows - 1, 2);
    typeIn("5");
    key(Qt::Key_Tab);
    EXPECT_EQ(current(), model()->index(Rows, 0));
    EXPECT_EQ(state(), db::TDataSetState::dsInsert);
    EXPECT_EQ(table("SELECT price FROM tblProducts WHERE code = 'K3000'"), "5.0\n");
    key(Qt::Key_Escape);

    // Rows still to come: the first cell of the next one.
    list();
    goTo(49, 2);
    key(Qt::Key_Tab);
    EXPECT_EQ(current(), model()->index(50, 0));
    EXPECT_EQ(focusCell(grid()), "50,0");

    // A listing without code: the reason, and the user stays on the last cell.
    choose("1");
    untilComplete();
    const int last = model()->rowCount() - 1;
    goTo(last, 1);
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    key(Qt::Key_Tab);
    EXPECT_NE(error.text.indexOf("needs its code"), -1) << error.text.toStdString();
    EXPECT_EQ(current(), model()->index(last, 1));

    // A summary cannot change: the focus stays where it was.
    choose("10");
    untilComplete();
    goTo(0, 1);
    key(Qt::Key_Tab);
    EXPECT_EQ(current(), model()->index(0, 1));
    EXPECT_EQ(focusCell(grid()), "0,1");
}

// Answers every "Confirm" box with Esc, noting its text; error boxes are the
// counter's.
class ConfirmAnswerer {
public:
    ConfirmAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && box->windowTitle() == "Confirm") {
                texts << box->text();
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        m_timer.start(20);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

TEST_F(GridKeys, ARefusedChangeIsSaidOnceBeforeACommand)
{
    startWith(Rows);
    enum class Way { F10, Alt, Mouse };
    for (const Way way : {Way::F10, Way::Alt, Way::Mouse}) {
        SCOPED_TRACE(static_cast<int>(way));
        list();
        goTo(10, 2);
        typeIn("abc"); // not a price
        key(Qt::Key_Return);
        ASSERT_TRUE(grid()->dataModel()->hasPendingChange());
        const ErrorBoxCounter errors;
        const ConfirmAnswerer confirm;
        if (way == Way::Mouse) {
            QMenuBar* bar = form->MainMenu1;
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(bar->actions().front()).center());
        } else {
            key(way == Way::F10 ? Qt::Key_F10 : Qt::Key_Alt,
                way == Way::F10 ? Qt::NoModifier : Qt::AltModifier);
            key(Qt::Key_Return);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !confirm.texts.isEmpty(); }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(errors.count(), 0) << errors.texts.join(" / ").toStdString();
        EXPECT_EQ(confirm.texts.size(), 1);
        EXPECT_NE(confirm.texts.value(0).indexOf("cannot be saved"), -1);
        EXPECT_TRUE(grid()->dataModel()->hasPendingChange()) << "No keeps the change";
        key(Qt::Key_Escape);
    }
}

TEST_F(GridKeys, BoxesOpenCentredOnTheWindowWithItsIconAndACloseButtonOnly)
{
    startWith(Rows);
    form->move(230, 140);
    QCoreApplication::processEvents();
    const QPoint centre = form->frameGeometry().center();
    struct Seen {
        QString name;
        QPoint centre;
        Qt::WindowFlags flags;
        bool programIcon = false;
        bool aboveTheWindow = false;
    };
    std::vector<Seen> seen;
    const auto look = [&](QWidget* dialog) {
        Seen s;
        s.name = dialog->objectName();
        s.centre = dialog->frameGeometry().center();
        s.flags = dialog->windowFlags();
        s.programIcon = dialog->windowIcon().availableSizes().contains(QSize(16, 16));
        s.aboveTheWindow = dialog->windowHandle() &&
                           dialog->windowHandle()->transientParent() == form->windowHandle();
        seen.push_back(s);
    };
    const auto lookAndPress = [&](int key) {
        return [&, key](QWidget* dialog) {
            look(dialog);
            pressKey(key)(dialog);
        };
    };

    // A refused post's error box, a prompt, a question and a message.
    list();
    goTo(10, 2);
    typeIn("abc");
    testgui::whenModal(lookAndPress(Qt::Key_Return));
    key(Qt::Key_Down);
    QTest::qWait(50);
    key(Qt::Key_Escape);
    testgui::whenModal(lookAndPress(Qt::Key_Escape));
    choose("6");
    testgui::whenModals({lookAndPress(Qt::Key_Escape), lookAndPress(Qt::Key_Return)});
    choose("16");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ((QStringList{seen[0].name, seen[1].name, seen[2].name, seen[3].name}),
              (QStringList{"ErrorBox", "InputBox", "MessageDlg", "ShowMessage"}));
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.name.toStdString());
        EXPECT_LE((s.centre - centre).manhattanLength(), 4)
            << s.centre.x() << "," << s.centre.y() << " against " << centre.x() << ","
            << centre.y();
        EXPECT_FALSE(s.flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(s.flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(s.flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(s.programIcon);
        EXPECT_TRUE(s.aboveTheWindow);
    }
}

TEST_F(GridKeys, RowHeaderAndCornerSayWhichRowOfHowMany)
{
    startWith(Arriving);
    list();
    goTo(15, 1);
    const QString soFar = QStringLiteral(" of %1 so far, more arriving").arg(model()->rowCount());
    EXPECT_EQ(rowHeaderText(grid(), 15), "Row 16" + soFar);
    EXPECT_EQ(rowHeaderText(grid(), 3), "Row 4" + soFar);
    QAbstractButton* corner = grid()->findChild<QAbstractButton*>();
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->toolTip(), "Row 16" + soFar);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(corner)->text(QAccessible::Name),
              "Row 16" + soFar);

    untilComplete();
    EXPECT_EQ(rowHeaderText(grid(), 15), "Row 16 of 200000");
    EXPECT_EQ(corner->toolTip(), "Row 16 of 200000");
    QHelpEvent help(QEvent::ToolTip, corner->rect().center(),
                    corner->mapToGlobal(corner->rect().center()));
    QApplication::sendEvent(corner, &help);
    EXPECT_EQ(QToolTip::text(), "Row 16 of 200000");
    key(Qt::Key_Down);
    EXPECT_EQ(corner->toolTip(), "Row 17 of 200000");

    // A row being changed says so too.
    typeIn("x");
    key(Qt::Key_Return);
    EXPECT_EQ(rowHeaderText(grid(), 16), "Row 17 of 200000, being edited");
    key(Qt::Key_Escape);

    choose("14");
    EXPECT_EQ(corner->toolTip(), "No listing open");
}

TEST_F(GridKeys, FindGoesToTheNextCellThatShowsTheTextAlsoAmongRowsStillArriving)
{
    startWith(Arriving);
    list();
    const std::string before = testdata::fileChecksum(dataFile);
    testgui::Seen prompt;
    testgui::whenModal(testgui::record(prompt, testgui::typeAndPress("k199999", Qt::Key_Return)));
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(prompt.title, "Input");
    EXPECT_FALSE(grid()->dataModel()->complete()) << "the test needs rows still to arrive";
    ASSERT_TRUE(QTest::qWaitFor([&] { return current().row() == Arriving - 2; }, 60000));
    EXPECT_EQ(current().column(), 0);
    EXPECT_EQ(cell(current().row(), 0), "K199999");

    // F3: the one after, which is the same cell again past the end.
    testgui::Seen wrapped;
    testgui::whenModal(testgui::record(wrapped, pressKey(Qt::Key_Return)));
    key(Qt::Key_F3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wrapped.text.isEmpty(); }, 60000));
    EXPECT_NE(wrapped.text.indexOf("went on from the first"), -1) << wrapped.text.toStdString();
    EXPECT_EQ(current(), model()->index(Arriving - 2, 0));

    // Another text, from the cell after the current one; then one nowhere.
    goTo(5, 1);
    testgui::whenModal(testgui::typeAndPress("Item 0007", Qt::Key_Return));
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current().row() == 6; }, 10000));
    EXPECT_EQ(current().column(), 1);
    testgui::Seen nowhere;
    testgui::whenModals({testgui::typeAndPress("no such thing", Qt::Key_Return),
                         testgui::record(nowhere, pressKey(Qt::Key_Return))});
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !nowhere.text.isEmpty(); }, 60000));
    EXPECT_EQ(nowhere.text, "No cell shows \"no such thing\"");
    EXPECT_EQ(current(), model()->index(6, 1));

    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(testdata::fileChecksum(dataFile), before);
}

// What a screen reader is told while it listens: the cell of each focus
// event the grid sends, as "row,column".
class HeardFocus {
public:
    explicit HeardFocus(ui::TDBGrid* grid)
        : m_wasActive(QAccessible::isActive())
        , m_previous(QAccessible::installUpdateHandler(&HeardFocus::note))
    {
        s_grid = grid;
        s_cells.clear();
        QAccessible::setActive(true);
    }
    ~HeardFocus()
    {
        QAccessible::installUpdateHandler(m_previous);
        QAccessible::setActive(m_wasActive);
        s_grid = nullptr;
    }
    HeardFocus(const HeardFocus&) = delete;
    HeardFocus& operator=(const HeardFocus&) = delete;
    // A screen reader's bus says so from the event loop, if there is one.
    static bool active()
    {
        return QTest::qWaitFor([] { return QAccessible::isActive(); }, 2000);
    }
    QStringList cells() const { return s_cells; }

private:
    static void note(QAccessibleEvent* event)
    {
        if (event->type() != QAccessible::Focus || event->object() != s_grid)
            return;
        if (event->child() < 0) {
            s_cells << QStringLiteral("table");
            return;
        }
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(s_grid);
        QAccessibleInterface* cell = table ? table->child(event->child()) : nullptr;
        if (cell && cell->tableCellInterface())
            s_cells << QStringLiteral("%1,%2")
                           .arg(cell->tableCellInterface()->rowIndex())
                           .arg(cell->tableCellInterface()->columnIndex());
    }

    bool m_wasActive;
    QAccessible::UpdateHandler m_previous;
    static inline ui::TDBGrid* s_grid = nullptr;
    static inline QStringList s_cells;
};

std::function<void(QWidget*)> clickButton(const QString& text)
{
    return [text](QWidget* dialog) {
        for (auto* button : dialog->findChildren<QAbstractButton*>())
            if (button->text() == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    };
}

// Unlike the commands' prompts, Find's prompt declines on Cancel: nothing is
// searched, the cell stays, a change pending on its row stays pending, and no
// box opens; answered with OK the same prompt goes and posts on the way.
TEST_F(GridKeys, CancelInFindsPromptSearchesNothingAndPostsNothing)
{
    startWith(Rows);
    list();
    // One Find first, so that the prompt starts with a text that is there.
    testgui::whenModal(testgui::typeAndPress("Item 0007", Qt::Key_Return));
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == model()->index(6, 1); }, 10000));
    const std::string before = testdata::fileChecksum(dataFile);
    const struct {
        const char* name;
        std::function<void(QWidget*)> answer;
    } ways[] = {
        {"Esc", pressKey(Qt::Key_Escape)},
        {"Cancel", clickButton("Cancel")},
        {"closing", testgui::closeWindow()},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        goTo(2, 2);
        typeIn("1.23");
        key(Qt::Key_Return);
        ASSERT_EQ(state(), db::TDataSetState::dsEdit);
        testgui::Seen prompt;
        testgui::whenModal(testgui::record(prompt, way.answer));
        key(Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(prompt.title, "Input");
        QTest::qWait(100);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no box";
        EXPECT_EQ(current(), model()->index(2, 2));
        EXPECT_EQ(state(), db::TDataSetState::dsEdit);
        EXPECT_NE(grid()->viewport()->cursor().shape(), Qt::BusyCursor) << "no search runs";
        EXPECT_EQ(testdata::fileChecksum(dataFile), before);
        key(Qt::Key_Escape);
    }

    // OK with the same text goes on to the next cell showing it, which posts the row.
    goTo(2, 2);
    typeIn("1.23");
    key(Qt::Key_Return);
    testgui::whenModal(pressKey(Qt::Key_Return));
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == model()->index(6, 1); }, 10000));
    EXPECT_EQ(table("SELECT price FROM tblProducts WHERE code = 'K0003'"), "1.23\n");
}

TEST_F(GridKeys, FindWithAnEmptyTextSaysSoAndMovesNothing)
{
    startWith(Rows);
    list();
    goTo(4, 1);
    testgui::Seen said;
    testgui::whenModals({[](QWidget* dialog) {
                             auto* field = dialog->findChild<QLineEdit*>();
                             ASSERT_NE(field, nullptr);
                             field->clear();
                             QTest::keyClick(field, Qt::Key_Return);
                         },
                         testgui::record(said, pressKey(Qt::Key_Return))});
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(said.text, "Nothing was searched for: the text to find is empty");
    EXPECT_EQ(current(), model()->index(4, 1));
}

// A screen reader hears the cell Find lands on, although the prompt has just
// taken the focus away from the grid, as it hears the one F3 lands on.
TEST_F(GridKeys, AScreenReaderHearsTheCellFindLandsOn)
{
    startWith(Rows);
    list();
    const HeardFocus heard(grid());
    if (!heard.active())
        GTEST_SKIP() << "this platform has no accessibility to make active";
    testgui::whenModal(testgui::typeAndPress("Item 0007", Qt::Key_Return));
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == model()->index(6, 1); }, 10000));
    // The window system hands the focus back to the window after the prompt;
    // the last thing heard must then be the cell, not the table.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::qWait(200);
    ASSERT_FALSE(heard.cells().isEmpty());
    EXPECT_EQ(heard.cells().last(), "6,1") << heard.cells().join(" ").toStdString();
}

// The user acting while a search still runs decides where to be: the search
// ends there, and an entry begun is not saved behind their back by the search
// moving on to the cell it finds.
TEST_F(GridKeys, AKeyOrClickDuringASearchEndsItWhereTheUserIs)
{
    startWith(Arriving);
    const std::string before = testdata::fileChecksum(dataFile);
    enum class Way { Typing, DownThenTyping, ClickThenTyping };
    for (const Way way : {Way::Typing, Way::DownThenTyping, Way::ClickThenTyping}) {
        SCOPED_TRACE(static_cast<int>(way));
        list();
        goTo(3, 1);
        testgui::whenModal(testgui::typeAndPress("k199999", Qt::Key_Return));
        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_FALSE(grid()->dataModel()->complete()) << "the test needs rows still to arrive";
        ASSERT_EQ(grid()->viewport()->cursor().shape(), Qt::BusyCursor)
            << "the test needs the search still running";
        QModelIndex where = model()->index(3, 1);
        if (way == Way::DownThenTyping) {
            key(Qt::Key_Down);
            where = model()->index(4, 1);
        } else if (way == Way::ClickThenTyping) {
            where = model()->index(6, 1);
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                              grid()->visualRect(where).center());
        }
        typeIn("Typed");
        ASSERT_TRUE(qobject_cast<QLineEdit*>(focused())) << "the cell's editor is open";

        untilComplete();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return grid()->viewport()->cursor().shape() != Qt::BusyCursor; }, 60000));
        QTest::qWait(50);
        EXPECT_EQ(current().row(), where.row());
        EXPECT_EQ(current().column(), where.column());
        EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE item = 'Typed'"), "0\n");
        EXPECT_EQ(testdata::fileChecksum(dataFile), before);
        auto* editor = qobject_cast<QLineEdit*>(focused());
        ASSERT_TRUE(editor) << "the entry is still being typed";
        EXPECT_EQ(editor->text(), "Typed");
        key(Qt::Key_Escape);
        key(Qt::Key_Escape);
        EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    }
}

// A key typed into a listing that cannot be changed says why, once, and moves
// nothing; Ctrl+Z, Esc and a command after it say nothing more.
TEST_F(GridKeys, ARefusedKeyIsSaidOnceAndMovesNothing)
{
    startWith(Rows);
    dm->ADOQry.Close();
    dm->ADOQry.setSQL("SELECT code, price * 2 AS twice FROM tblProducts");
    dm->ADOQry.Open();
    grid()->setFocus();
    goTo(3, 0);
    const ErrorBoxCounter errors;
    typeIn("K"); // every code starts with it
    QTest::qWait(400);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_NE(errors.texts.front().indexOf("cannot be changed"), -1)
        << errors.texts.front().toStdString();
    EXPECT_EQ(current(), model()->index(3, 0));
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Escape);
    EXPECT_EQ(current(), model()->index(3, 0));
    choose("1");
    QTest::qWait(400);
    EXPECT_EQ(errors.count(), 1) << errors.texts.join(" / ").toStdString();
    EXPECT_EQ(current(), model()->index(0, 0)) << "command 1 ran";
}

TEST_F(GridKeys, CtrlZUndoesTheRowAsEscDoes)
{
    startWith(Rows);
    list();
    goTo(10, 1);
    typeIn("Changed");
    key(Qt::Key_Return);
    ASSERT_EQ(state(), db::TDataSetState::dsEdit);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(cell(10, 1), "Item 0011");

    goTo(20, 0);
    key(Qt::Key_Insert);
    typeIn("NEW");
    key(Qt::Key_Tab);
    ASSERT_EQ(state(), db::TDataSetState::dsInsert);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(cell(20, 0), "K0021");
    key(Qt::Key_Down);
    EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE item = 'Changed' OR code = 'NEW'"),
              "0\n");
}

TEST_F(GridKeys, CtrlShiftCCopiesTheColumnTitlesFirst)
{
    startWith(Rows);
    list();
    goTo(1, 0);
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "code\titem\nK0002\tItem 0002\nK0003\tItem 0003\n");
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "K0002\tItem 0002\nK0003\tItem 0003\n");
}

// A spreadsheet's reading of copied text: tab-separated fields, lines ending
// in a line break, and a field in quotes holding tabs, line breaks and doubled quotes.
QList<QStringList> readDelimited(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.isEmpty()) {
            quoted = true;
        } else if (c == '\t') {
            row << std::exchange(field, QString());
        } else if (c == '\n') {
            row << std::exchange(field, QString());
            rows << std::exchange(row, QStringList());
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "the text ends with a line break";
    return rows;
}

// The cells of the first table of an HTML text, as a rich-text reader sees them.
QList<QStringList> readHtmlTable(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    QTextTable* table = nullptr;
    for (QTextFrame* frame : document.rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable*>(frame)))
            break;
    if (!table)
        return {};
    QList<QStringList> rows;
    for (int r = 0; r < table->rows(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columns(); ++c) {
            QTextCursor cursor = table->cellAt(r, c).firstCursorPosition();
            cursor.setPosition(table->cellAt(r, c).lastCursorPosition().position(),
                               QTextCursor::KeepAnchor);
            row << cursor.selectedText().replace(QChar::LineSeparator, '\n');
        }
        rows << row;
    }
    return rows;
}

// Copied cells paste back into a spreadsheet as the same cells, values with
// tabs, line breaks, quotes and markup whole, from the text and from the table.
TEST_F(GridKeys, CopyKeepsEveryValueForASpreadsheetToReadBack)
{
    start("INSERT INTO tblProducts (code, category, item, price) VALUES "
          "('Q1', 'Cab', 'Tab' || char(9) || 'here', 1), "
          "('Q2', 'Cab', 'Two' || char(10) || 'lines', 2), "
          "('Q3', 'Cab', 'Say \"hi\"', 3), "
          "('Q4', 'Cab', '  two  spaces <b>&amp;', 4), "
          "('Q5', 'Cab', '\"', 5);");
    dm->ADOQry.Close();
    dm->ADOQry.setSQL("SELECT code, item FROM tblProducts ORDER BY code");
    dm->ADOQry.Open();
    grid()->setFocus();
    goTo(0, 0);
    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    const QList<QStringList> cells = {{"Q1", "Tab\there"},
                                      {"Q2", "Two\nlines"},
                                      {"Q3", "Say \"hi\""},
                                      {"Q4", "  two  spaces <b>&amp;"},
                                      {"Q5", "\""}};

    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    ASSERT_TRUE(copied->hasHtml());
    QList<QStringList> withTitles = cells;
    withTitles.prepend({"code", "item"});
    EXPECT_EQ(readDelimited(copied->text()), withTitles) << copied->text().toStdString();
    EXPECT_EQ(readHtmlTable(copied->html()), withTitles) << copied->html().toStdString();
    EXPECT_NE(copied->html().indexOf("<th"), -1) << "the titles are the table's header";

    key(Qt::Key_C, Qt::ControlModifier);
    copied = QApplication::clipboard()->mimeData();
    EXPECT_EQ(readDelimited(copied->text()), cells) << copied->text().toStdString();
    EXPECT_EQ(readHtmlTable(copied->html()), cells) << copied->html().toStdString();
}

// While Ctrl+End waits for the last rows, the pointer shows busy over the
// whole window, its menu bar too, and is the ordinary one again after.
TEST_F(GridKeys, BusyPointerOverTheWholeWindowWhileCtrlEndWaits)
{
    startWith(Arriving);
    list();
    key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(grid()->goingToEnd()) << "the test needs rows still to arrive";
    EXPECT_EQ(form->MainMenu1->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(grid()->horizontalHeader()->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(grid()->viewport()->cursor().shape(), Qt::BusyCursor);
    untilComplete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid()->goingToEnd(); }, 60000));
    EXPECT_EQ(form->MainMenu1->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(grid()->viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(GridKeys, BusyCursorWhileACommandRunsNotWhileItAsks)
{
    startWith(Rows);
    Qt::CursorShape whileOpening = Qt::ArrowCursor;
    QObject::connect(form->DataSource1, &ui::TDataSource::opened, [&] {
        whileOpening = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                      : Qt::ArrowCursor;
    });
    Qt::CursorShape whileAsking = Qt::BusyCursor;
    testgui::whenModal([&](QWidget* dialog) {
        whileAsking = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                     : Qt::ArrowCursor;
        testgui::typeAndPress("Cab", Qt::Key_Return)(dialog);
    });
    choose("6");
    EXPECT_EQ(model()->rowCount(), static_cast<int>(db::TADOQuery::FirstFetch));
    EXPECT_EQ(whileOpening, Qt::BusyCursor);
    EXPECT_EQ(whileAsking, Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
