#include "AppFixture.h"
#include "DataModule.h"
#include "ErrorBoxCounter.h"
#include "LockHolder.h"
#include "LockWaitDialog.h"
#include "PaintCounter.h"
#include "TestData.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

namespace {

using testgui::PaintCounter;

struct Ending {
    const char* name;
    bool cancel;
};

class LockWaitWindow : public App, public ::testing::WithParamInterface<Ending> {};

// Command 14 while another program holds the data file's write lock: after
// half a second a wait names the file; meanwhile the window repaints and a
// menu command is refused without touching the connection.  Cancel ends the
// wait with an error box saying nothing was saved, and nothing changed; the other program
// letting go lets the change through.  Either way well before the timeout.
TEST_P(LockWaitWindow, IsShownAfterHalfASecondAndEndsOnCancelOrWhenTheLockIsLetGo)
{
    start(testdata::SmallRows);
    const std::string before = table();
    auto* waitDialog = form->findChild<ui::LockWaitDialog*>();
    ASSERT_TRUE(waitDialog);
    PaintCounter paints(form.get());
    // The holder forks; a fork while the whole-file check's thread is inside
    // SQLite could leave the child stuck on a lock that thread held.
    dm->ADOConnection1.waitForIntegrityCheck();
    faults::LockHolder holder(dataFile, "BEGIN IMMEDIATE");
    ErrorBoxCounter boxes;

    QElapsedTimer clock;
    qint64 shownAfter = -1;
    QString shownText;
    std::string sqlDuringWait;
    int paintsDuringWait = 0;
    int paintsBefore = 0;
    // Read and answered from the program's own wait loop: a loop of the test's
    // would paint the window whatever the program does.
    QTimer later;
    later.setSingleShot(true);
    testgui::whenModal([&](QWidget* dialog) {
        shownAfter = clock.elapsed();
        EXPECT_EQ(dialog, waitDialog);
        shownText = waitDialog->findChild<QLabel*>()->text();
        paintsBefore = paints.paints;
        form->update();
        QObject::connect(&later, &QTimer::timeout, [&, dialog] {
            paintsDuringWait = paints.paints - paintsBefore;
            for (QAction* action : form->MainMenu1->actions())
                if (action->text() == QLatin1String("1"))
                    action->trigger();
            sqlDuringWait = dm->ADOQry.SQL();
            if (GetParam().cancel)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                holder.release();
        });
        later.start(100);
    });
    clock.start();
    choose("14");
    const qint64 took = clock.elapsed();
    QTest::qWait(400);
    holder.release();

    EXPECT_GE(shownAfter, 450);
    EXPECT_LT(shownAfter, 1500);
    EXPECT_TRUE(shownText.contains(QString::fromStdString(dataFile))) << shownText.toStdString();
    EXPECT_GT(paintsDuringWait, 0);
    EXPECT_EQ(sqlDuringWait, "UPDATE tblProducts SET warranty = 2 WHERE category = \"PRI\"");
    EXPECT_LT(took, 3000);
    EXPECT_FALSE(waitDialog->isVisible());
    if (GetParam().cancel) {
        ASSERT_EQ(boxes.count(), 1);
        // The user stopped it: neither blamed on another program nor passed over in silence.
        EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("cancelled")))
            << boxes.texts.front().toStdString();
        EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("nothing was saved")))
            << boxes.texts.front().toStdString();
        EXPECT_FALSE(boxes.texts.front().contains(QStringLiteral("in use by another program")));
        EXPECT_EQ(table(), before);
    } else {
        EXPECT_EQ(boxes.count(), 0) << boxes.texts.join(QStringLiteral("\n")).toStdString();
        EXPECT_EQ(table("SELECT count(*) FROM tblProducts WHERE category = 'PRI' AND warranty = 2"),
                  "1\n");
    }
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        shows += event->type() == QEvent::Show;
        return false;
    }
};

// Command 14 at once after start, while the program's own check still reads
// a big data file: the change is made without a wait shown and without an
// error box, so nothing calls the program's own read another program's.
TEST_F(App, CommandRightAfterStartDoesNotWaitForTheFileCheck)
{
    start(testdata::SlowCheckRows);
    auto* waitDialog = form->findChild<ui::LockWaitDialog*>();
    ASSERT_TRUE(waitDialog);
    ShowCounter waitShown(waitDialog);
    ErrorBoxCounter boxes;
    // As soon as a user's first key could come: the check is reading by then.
    QTest::qWait(20);

    choose("14");
    ASSERT_FALSE(dm->ADOConnection1.integrityCheckFinished())
        << "the file is too small to keep the check busy while this test runs";

    EXPECT_EQ(waitShown.shows, 0);
    EXPECT_EQ(boxes.count(), 0) << boxes.texts.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(table("SELECT code FROM tblProducts WHERE warranty = 2 ORDER BY code"), "P1\nP2\n");
}

INSTANTIATE_TEST_SUITE_P(Endings, LockWaitWindow,
                         ::testing::Values(Ending{"Cancelled", true}, Ending{"LetGo", false}),
                         [](const ::testing::TestParamInfo<Ending>& ending) {
                             return std::string(ending.param.name);
                         });

} // namespace
