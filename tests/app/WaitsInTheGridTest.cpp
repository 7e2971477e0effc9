#include "AppFixture.h"
#include "DataSetModel.h"
#include "ErrorBoxCounter.h"
#include "LockWaitDialog.h"
#include "RowSet.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <string>

namespace {

constexpr int Rows = 20000;

std::string rowsSql()
{
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(Rows) +
           ") INSERT INTO tblProducts (code, category, item, price) SELECT printf('K%05d', i), "
           "'Cab', printf('Item %05d', i), i FROM n;";
}

// A listing that can be changed, far larger than the first fetch: each row past
// the fiftieth takes the engine a little work, so the rest arrives for a while
// (reading it all at once takes long), and the row K15000 takes it forever, as
// a row far into a huge file does.  Every wait for the rest of it is shown.
constexpr const char* Arriving =
    "SELECT code, item, price FROM tblProducts WHERE price <= 50 OR ((SELECT count(*) FROM "
    "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000 + "
    "tblProducts.price * 0) SELECT i FROM n)) > 0 AND (code <> 'K15000' OR (SELECT count(*) "
    "FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n)) > "
    "0))";

// Answers, with a key, every message box other than an error box, and keeps its text.
class BoxAnswerer {
public:
    explicit BoxAnswerer(Qt::Key key)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && box->objectName() != QLatin1String("ErrorBox")) {
                texts << box->text();
                QTest::keyClick(box, key);
            }
        });
        m_timer.start(20);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

// What the wait dialog looked like when it came.
struct Look {
    bool shown = false;
    QPoint centre;
    bool fixedSize = false;
    Qt::WindowFlags flags;
    bool programIcon = false;
    bool aboveTheWindow = false;
};

// The waits of a large listing still arriving, where the grid's keys meet the
// dialog that shows them: it looks like every other dialog, and Cancel there
// ends in one box that says what became of the listing and of the change.
class WaitsInTheGrid : public App {
protected:
    void SetUp() override
    {
        App::SetUp();
        start(rowsSql().c_str());
        dm->ADOQry.Close();
        dm->ADOQry.setSQL(Arriving);
        dm->ADOQry.Open();
        ASSERT_EQ(model()->rowCount(), static_cast<int>(db::TADOQuery::FirstFetch));
        grid()->setFocus();
    }

    ui::TDBGrid* grid() const { return form->DBGrid1; }
    QAbstractItemModel* model() const { return grid()->model(); }
    void goTo(int row, int column) { grid()->setCurrentIndex(model()->index(row, column)); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // The offscreen platform gives the window no focus back when a dialog closes.
        if (!form->isActiveWindow()) {
            form->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }
    // Cancels the next wait dialog with a click, after noting how it looks.
    void cancelTheWait()
    {
        testgui::whenModal([this](QWidget* dialog) {
            ASSERT_TRUE(qobject_cast<ui::LockWaitDialog*>(dialog));
            look.shown = true;
            look.centre = dialog->frameGeometry().center();
            look.fixedSize = dialog->minimumSize() == dialog->maximumSize();
            look.flags = dialog->windowFlags();
            look.programIcon = dialog->windowIcon().availableSizes().contains(QSize(16, 16));
            look.aboveTheWindow = dialog->windowHandle() &&
                                  dialog->windowHandle()->transientParent() == form->windowHandle();
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        });
    }
    void expectLooksLikeEveryDialog() const
    {
        ASSERT_TRUE(look.shown);
        const QPoint centre = form->frameGeometry().center();
        EXPECT_LE((look.centre - centre).manhattanLength(), 4);
        EXPECT_TRUE(look.fixedSize);
        EXPECT_FALSE(look.flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(look.flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(look.flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(look.programIcon);
        EXPECT_TRUE(look.aboveTheWindow);
    }
    // As with no window manager, which gives no window the focus back when a
    // dialog closes: the program must, or every key is lost.
    void expectFocusBackInTheGrid() const
    {
        EXPECT_TRUE(form->isActiveWindow());
        EXPECT_EQ(QApplication::focusWidget(), grid());
    }
    QString incomplete() const
    {
        return QStringLiteral("The listing is incomplete: only its first %1 rows could be read")
            .arg(model()->rowCount());
    }

    Look look;
};

enum class Reach { CtrlEnd, FindNext };

class WaitForTheRest : public WaitsInTheGrid, public ::testing::WithParamInterface<Reach> {};

// Ctrl+End or F3 waits for rows still to come; the engine works long on one
// of them, and the user cancels: one box says the listing stops there, the
// search says nothing untrue after it, and the busy pointer goes.
TEST_P(WaitForTheRest, CancelledSaysOnceThatTheListingStopsThere)
{
    if (GetParam() == Reach::FindNext) {
        testgui::whenModal(testgui::typeAndPress("K00003", Qt::Key_Return));
        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_EQ(grid()->currentIndex(), model()->index(2, 0));
    }
    ASSERT_FALSE(grid()->dataModel()->complete()) << "the test needs rows still to arrive";
    const ErrorBoxCounter errors;
    const BoxAnswerer messages(Qt::Key_Return);
    cancelTheWait();
    key(GetParam() == Reach::CtrlEnd ? Qt::Key_End : Qt::Key_F3,
        GetParam() == Reach::CtrlEnd ? Qt::ControlModifier : Qt::NoModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.count() > 0; }, 60000));
    QTest::qWait(400); // anything said after it

    expectLooksLikeEveryDialog();
    expectFocusBackInTheGrid();
    EXPECT_EQ(errors.count(), 1) << errors.texts.join(" / ").toStdString();
    EXPECT_TRUE(errors.texts.value(0).startsWith(incomplete()))
        << errors.texts.value(0).toStdString();
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join(" / ").toStdString();
    EXPECT_FALSE(grid()->goingToEnd());
    EXPECT_NE(grid()->viewport()->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const int last = model()->rowCount() - 1;
    EXPECT_EQ(grid()->currentIndex().row(), GetParam() == Reach::CtrlEnd ? last : 2);

    // The listing is what it is now: F3 again goes through it and says what it found.
    if (GetParam() == Reach::FindNext) {
        key(Qt::Key_F3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.texts.isEmpty(); }, 10000));
        EXPECT_EQ(messages.texts.value(0), "Searched to the last row and went on from the first");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, WaitForTheRest, ::testing::Values(Reach::CtrlEnd, Reach::FindNext),
                         [](const ::testing::TestParamInfo<Reach>& c) {
                             return c.param == Reach::CtrlEnd ? "CtrlEnd" : "F3";
                         });

enum class Post { Down, TabOnTheLastCell, Command, CtrlDeleteInTheEditor };

class CancelledPost : public WaitsInTheGrid, public ::testing::WithParamInterface<Post> {};

// A change to a row of the listing still arriving: the rest is read before the
// row is saved, the engine works long on it, and the user cancels.  One box
// says that nothing was saved and that the listing now ends where the reading
// stopped; the grid says which row of how many; the file is as it was.
TEST_P(CancelledPost, SaysNothingWasSavedAndTheListingStopsThere)
{
    const std::string before = testdata::fileChecksum(dataFile);
    const int row = GetParam() == Post::TabOnTheLastCell ? model()->rowCount() - 1 : 10;
    goTo(row, GetParam() == Post::TabOnTheLastCell ? 2 : 1);
    key(Qt::Key_F2);
    if (GetParam() != Post::CtrlDeleteInTheEditor) {
        testgui::typeText(QApplication::focusWidget(), "9");
        if (GetParam() != Post::TabOnTheLastCell)
            key(Qt::Key_Return);
    }
    const ErrorBoxCounter errors;
    const BoxAnswerer questions(Qt::Key_Escape); // No, keep the change; Cancel, keep the row
    switch (GetParam()) {
    case Post::Down:
        cancelTheWait();
        key(Qt::Key_Down);
        break;
    case Post::TabOnTheLastCell:
        cancelTheWait();
        key(Qt::Key_Tab);
        break;
    case Post::Command:
        cancelTheWait();
        choose("3");
        break;
    case Post::CtrlDeleteInTheEditor:
        testgui::whenModal([this](QWidget* confirm) {
            cancelTheWait();
            QTest::keyClick(confirm, Qt::Key_Return); // OK, delete it
        });
        key(Qt::Key_Delete, Qt::ControlModifier);
        break;
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return errors.count() + questions.texts.size() > 0; }, 60000));
    QTest::qWait(400);

    expectLooksLikeEveryDialog();
    expectFocusBackInTheGrid();
    const QStringList said = errors.texts + questions.texts;
    ASSERT_EQ(said.size(), 1) << said.join(" / ").toStdString();
    const QString& text = said.front();
    EXPECT_TRUE(text.startsWith(GetParam() == Post::CtrlDeleteInTheEditor
                                    ? "The deletion was cancelled, so nothing was saved"
                                    : "The change was cancelled, so nothing was saved"))
        << text.toStdString();
    EXPECT_NE(text.indexOf(incomplete()), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf("cannot be saved"), -1) << text.toStdString();
    const QString where = QString("Row %1 of %2").arg(row + 1).arg(model()->rowCount());
    EXPECT_EQ(grid()->whereText(), where);
    EXPECT_EQ(grid()->findChild<QAbstractButton*>()->toolTip(), where);
    const bool kept = GetParam() != Post::CtrlDeleteInTheEditor;
    EXPECT_EQ(rowHeaderText(grid(), row), kept ? where + ", being edited" : where);
    EXPECT_EQ(grid()->dataModel()->hasPendingChange(), kept);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(testdata::fileChecksum(dataFile), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelledPost,
                         ::testing::Values(Post::Down, Post::TabOnTheLastCell, Post::Command,
                                           Post::CtrlDeleteInTheEditor),
                         [](const ::testing::TestParamInfo<Post>& c) {
                             switch (c.param) {
                             case Post::Down:
                                 return "Down";
                             case Post::TabOnTheLastCell:
                                 return "TabOnTheLastCell";
                             case Post::Command:
                                 return "Command";
                             case Post::CtrlDeleteInTheEditor:
                                 return "CtrlDeleteInTheEditor";
                             }
                             return "";
                         });

} // namespace
