// Cancel clicked in the wait dialog at every moment of a long change, from
// its first rows to its commit and past it: whatever the moment, the window
// says one true sentence of what became of the change.

#include "AppFixture.h"
#include "DataModule.h"
#include "FaultVfs.h"
#include "LockWaitDialog.h"
#include "SqliteOf.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Ten more products of category BAG out of stock, so that commands 13 and 16
// each change twelve rows.
constexpr const char* MoreRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) "
    "SELECT printf('X%02d', i), 'BAG', printf('Pouch %d', i), 1, 10 * i, 0, 0 FROM n";
constexpr int RowsChanged = 12;
// How many ticks every change makes: one per row of a command, all in the one row of a post.
constexpr int Ticks = 12;

// Every row the change makes calls tick(), which the test defines on the
// program's own connection, `ticks` times, with a little work before each (so
// that the engine looks at its clock between two ticks).
std::string slowTrigger(const char* event, int ticks)
{
    return std::string("CREATE TRIGGER slow AFTER ") + event +
           " ON tblProducts BEGIN SELECT count(*) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION "
           "ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(400 * ticks) +
           ") SELECT i FROM n WHERE i % 400 = 0 AND tick() IS NULL); END";
}

// The first tick holds the change past the moment the wait is shown; every
// later one takes a few milliseconds, so that the last ones fall after the
// engine's last look at the wait.
constexpr auto FirstRow = db::StatementWait::ShowAfter + 100ms;
constexpr auto LaterRow = 8ms;

// Where in the change the click comes.
enum class At { Row, IoCall };

struct Moment {
    At at;
    int nth;
};

// What the trial showed and found.
struct Outcome {
    bool clicked = false; // posted while the wait dialog was shown
    bool saidSaved = false;
    bool saidNothingSaved = false;
    QStringList said;
    std::string table;
};

struct TrialState {
    QWidget* dialog = nullptr;
    QPushButton* cancel = nullptr;
    Moment moment{};
    int rows = 0;
    int ioCalls = 0;
    bool clicked = false;
    std::thread::id gui;
};

TrialState* g_trial = nullptr;

// A click on the Cancel button as the window system delivers it: queued, and
// taken in only when the program next handles events.
void postClickOnCancel()
{
    TrialState& t = *g_trial;
    if (t.clicked || !t.dialog->isVisible())
        return;
    t.clicked = true;
    const QPointF at = QRectF(t.cancel->rect()).center();
    const QPointF global = t.cancel->mapToGlobal(at);
    QCoreApplication::postEvent(t.cancel,
                                new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(t.cancel,
                                new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void tick(sqlite3_context* context, int, sqlite3_value**)
{
    if (g_trial) {
        TrialState& t = *g_trial;
        ++t.rows;
        std::this_thread::sleep_for(t.rows == 1 ? std::chrono::milliseconds(FirstRow) : LaterRow);
        if (t.moment.at == At::Row && t.rows == t.moment.nth)
            postClickOnCancel();
    }
    sqlite3_result_null(context);
}

enum class Change { PriceRise, AddProduct, RemoveOutOfStock, GridPost };

const char* eventOf(Change change)
{
    switch (change) {
    case Change::AddProduct:
        return "INSERT";
    case Change::RemoveOutOfStock:
        return "DELETE";
    case Change::PriceRise:
    case Change::GridPost:
        break;
    }
    return "UPDATE";
}

class LateCancelWindow : public App, public ::testing::WithParamInterface<Change> {
protected:
    void SetUp() override
    {
        App::SetUp();
        start(testdata::SmallRows);
        dm->ADOConnection1.waitForIntegrityCheck();
        const std::string trigger = slowTrigger(eventOf(GetParam()), oneRow() ? Ticks : 1);
        testdata::runSql(dataFile, std::string(MoreRows) +
                                       "; CREATE TABLE saved AS SELECT * FROM tblProducts; " +
                                       trigger);
        m_restore = "DROP TRIGGER slow; DELETE FROM tblProducts; INSERT INTO tblProducts SELECT * "
                    "FROM saved; " +
                    trigger;
        sqlite3* db = testdata::sqliteHandle(dm->ADOConnection1);
        ASSERT_TRUE(db);
        ASSERT_EQ(
            sqlite3_create_function(db, "tick", 0, SQLITE_UTF8, nullptr, tick, nullptr, nullptr),
            SQLITE_OK);
        m_waitDialog = form->findChild<ui::LockWaitDialog*>();
        ASSERT_TRUE(m_waitDialog);
        qApp->installEventFilter(&m_boxes);
    }

    void TearDown() override
    {
        faults::FaultVfs::setHook({});
        g_trial = nullptr;
        App::TearDown();
    }

    // Runs the change as a user does, with a click on Cancel at `moment`.
    Outcome trial(Moment moment)
    {
        testdata::runSql(dataFile, m_restore);
        TrialState state;
        state.dialog = m_waitDialog;
        state.cancel = m_waitDialog->findChild<QPushButton*>();
        state.moment = moment;
        state.gui = std::this_thread::get_id();
        g_trial = &state;
        faults::FaultVfs::setHook([](int, faults::IoCall) {
            // Only the window's own calls: the check of the file reads on a thread of its own.
            if (!g_trial || std::this_thread::get_id() != g_trial->gui)
                return;
            TrialState& t = *g_trial;
            if (t.rows == 0)
                return;
            ++t.ioCalls;
            if (t.moment.at == At::IoCall && t.ioCalls == t.moment.nth)
                postClickOnCancel();
        });
        if (GetParam() == Change::GridPost) {
            // A listing of the file as it now is, its first price typed over.
            g_trial = nullptr;
            choose("1");
            ui::TDBGrid* grid = form->DBGrid1;
            grid->setFocus();
            grid->setCurrentIndex(grid->model()->index(0, 1));
            QTest::keyClicks(grid, "9");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCoreApplication::processEvents();
            g_trial = &state;
        }
        m_boxes.said.clear();
        switch (GetParam()) {
        case Change::PriceRise:
            testgui::whenModal(testgui::typeAndPress(QStringLiteral("BAG"), Qt::Key_Return));
            choose("13");
            break;
        case Change::AddProduct:
            // Every prompt answered with its default.
            testgui::whenModals(
                std::vector<std::function<void(QWidget*)>>(7, testgui::pressKey(Qt::Key_Return)));
            choose("15");
            break;
        case Change::RemoveOutOfStock:
            testgui::whenModal(testgui::pressKey(Qt::Key_Return));
            choose("16");
            break;
        case Change::GridPost:
            postAnEditedPrice();
            break;
        }
        faults::FaultVfs::setHook({});
        QTest::qWait(50); // anything still queued is handled, as the event loop would
        g_trial = nullptr;
        // A post that was stopped keeps the row being edited; the next trial lists again.
        form->DBGrid1->discardPending();
        m_ioCalls = state.ioCalls;
        m_rows = state.rows;

        Outcome o;
        o.clicked = state.clicked;
        o.said = m_boxes.said;
        for (const QString& text : o.said) {
            o.saidSaved = o.saidSaved || text.contains(QStringLiteral("Cancel came too late"));
            // Command 15 keeps its own words for a record not added.
            o.saidNothingSaved = o.saidNothingSaved ||
                                 text.contains(QStringLiteral("nothing was saved")) ||
                                 text == QStringLiteral("Record not added");
        }
        o.table = table();
        return o;
    }

    bool oneRow() const
    {
        return GetParam() == Change::GridPost || GetParam() == Change::AddProduct;
    }

    // Leaving the edited row posts it.
    void postAnEditedPrice() { QTest::keyClick(form->DBGrid1, Qt::Key_Down); }

    // Counts the error boxes and messages that open, and closes each at once.
    struct Boxes : QObject {
        QStringList said;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::Show)
                return false;
            auto* box = qobject_cast<QMessageBox*>(watched);
            if (!box || (box->objectName() != QLatin1String("ErrorBox") &&
                         box->objectName() != QLatin1String("ShowMessage")))
                return false;
            said << box->text();
            QTimer::singleShot(0, box, &QMessageBox::accept);
            return false;
        }
    } m_boxes;
    faults::FaultVfsScope m_vfs;
    ui::LockWaitDialog* m_waitDialog = nullptr;
    std::string m_restore;
    int m_ioCalls = 0;
    int m_rows = 0;
};

// The moment swept over the ticks of the change and every I/O call of it
// (its commit among them, and the last call after it): a click the engine
// heard stops the change and says nothing was saved, and the file is as
// before; one that came too late says so, and the change is in the file.
// Never both, never neither.
TEST_P(LateCancelWindow, EveryCancelEndsInOneTrueSentence)
{
    const std::string before = table();
    const Outcome plain = trial({At::Row, 0});
    EXPECT_FALSE(plain.clicked);
    EXPECT_EQ(plain.said.filter(QStringLiteral("Cancel")).size(), 0)
        << plain.said.join(QStringLiteral(" / ")).toStdString();
    const std::string after = plain.table;
    ASSERT_NE(after, before);
    ASSERT_EQ(m_rows, Ticks) << "the trigger did not run for every row";
    const int ioCalls = m_ioCalls;
    ASSERT_GT(ioCalls, 0);

    std::vector<Moment> moments;
    // A few ticks in the middle, every one near the end, where the engine stops asking.
    for (int tick = 2; tick <= Ticks; tick += tick < Ticks - 4 ? 4 : 1)
        moments.push_back({At::Row, tick});
    for (int call = 1; call <= ioCalls; ++call)
        moments.push_back({At::IoCall, call});

    int stopped = 0;
    int tooLate = 0;
    for (const Moment& moment : moments) {
        const Outcome o = trial(moment);
        const std::string where = (moment.at == At::Row ? "at row " : "at I/O call ") +
                                  std::to_string(moment.nth) + ": " +
                                  o.said.join(QStringLiteral(" / ")).toStdString();
        ASSERT_TRUE(o.clicked) << where; // the dialog was there to be clicked
        EXPECT_NE(o.saidSaved, o.saidNothingSaved) << where;
        if (o.saidSaved) {
            EXPECT_EQ(o.table, after) << where;
        }
        if (o.saidNothingSaved) {
            EXPECT_EQ(o.table, before) << where;
        }
        EXPECT_TRUE(o.table == before || o.table == after) << where;
        stopped += o.saidNothingSaved;
        tooLate += o.saidSaved;
        // Each sentence once.
        EXPECT_LE(o.said.filter(QStringLiteral("Cancel came too late")).size(), 1) << where;
        // The commands' own words stay, as they are true.
        if (GetParam() == Change::AddProduct) {
            EXPECT_EQ(o.said.contains(QStringLiteral("Record added")), o.saidSaved) << where;
        }
        if (GetParam() == Change::RemoveOutOfStock) {
            EXPECT_EQ(o.said.contains(QStringLiteral("Records deleted")), o.saidSaved) << where;
        }
    }
    std::cout << "late cancel: " << moments.size() << " moments, " << stopped << " stopped, "
              << tooLate << " too late" << std::endl;
    // Both kinds happened: the sweep reached the change's end and its middle.
    EXPECT_GT(stopped, 0);
    EXPECT_GT(tooLate, 0);
}

std::string nameOf(const ::testing::TestParamInfo<Change>& c)
{
    switch (c.param) {
    case Change::PriceRise:
        return "Command13";
    case Change::AddProduct:
        return "Command15";
    case Change::RemoveOutOfStock:
        return "Command16";
    case Change::GridPost:
        break;
    }
    return "GridPost";
}

INSTANTIATE_TEST_SUITE_P(Changes, LateCancelWindow,
                         ::testing::Values(Change::PriceRise, Change::AddProduct,
                                           Change::RemoveOutOfStock, Change::GridPost),
                         nameOf);

} // namespace
