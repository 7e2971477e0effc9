#include "AppFixture.h"
#include "DataModule.h"
#include "ErrorBoxCounter.h"
#include "LockWaitDialog.h"
#include "PaintCounter.h"
#include "TDBGrid.h"
#include "TestData.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using testgui::pressKey;

// A trigger whose query never ends, planted by another program: every change
// it fires on runs until it is stopped.
std::string endlessTrigger(const char* event)
{
    return std::string("CREATE TRIGGER endless AFTER ") + event +
           " ON tblProducts BEGIN SELECT (SELECT count(*) FROM (WITH RECURSIVE n(i) AS "
           "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n)); END";
}

using testgui::PaintCounter;

enum class Change { PriceRise, RemoveOutOfStock, GridPost };

struct Case {
    const char* name;
    Change change;
    const char* event;
};

class EndlessStatementWindow : public App, public ::testing::WithParamInterface<Case> {
protected:
    // Makes the change of `c` as a user does; `onWait` answers the wait dialog.
    void makeChange(const Case& c, const std::function<void(QWidget*)>& onWait)
    {
        switch (c.change) {
        case Change::PriceRise:
            testgui::whenModals(
                {testgui::typeAndPress(QStringLiteral("BAG"), Qt::Key_Return), onWait});
            choose("13");
            break;
        case Change::RemoveOutOfStock:
            testgui::whenModals({pressKey(Qt::Key_Return), onWait});
            choose("16");
            break;
        case Change::GridPost: {
            choose("1");
            ui::TDBGrid* grid = form->DBGrid1;
            grid->setFocus();
            grid->setCurrentIndex(grid->model()->index(0, 1));
            QTest::keyClicks(grid, "9");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCoreApplication::processEvents();
            testgui::whenModal(onWait);
            QTest::keyClick(grid, Qt::Key_Down); // leaving the row posts it
            break;
        }
        }
    }
};

// The statement runs on past half a second: a window-modal dialog says the
// program is still working on the file, the window repaints meanwhile, and
// Cancel stops it.  The file is as it was and the error box says so; the
// window goes on listing and then closes.
TEST_P(EndlessStatementWindow, IsShownCancelledSavesNothingAndSaysSo)
{
    start(testdata::SmallRows);
    testdata::runSql(dataFile, endlessTrigger(GetParam().event));
    const std::string before = table();
    auto* waitDialog = form->findChild<ui::LockWaitDialog*>();
    ASSERT_TRUE(waitDialog);
    PaintCounter paints(form.get());
    ErrorBoxCounter boxes;

    QString shownText;
    Qt::WindowModality modality = Qt::NonModal;
    int paintsDuringWait = 0;
    int paintsBefore = 0;
    // Read and answered from the program's own wait loop: a loop of the test's
    // would paint the window whatever the program does.
    QTimer later;
    later.setSingleShot(true);
    makeChange(GetParam(), [&](QWidget* dialog) {
        EXPECT_EQ(dialog, waitDialog);
        shownText = waitDialog->findChild<QLabel*>()->text();
        modality = dialog->windowModality();
        paintsBefore = paints.paints;
        form->update();
        QObject::connect(&later, &QTimer::timeout, [&, dialog] {
            paintsDuringWait = paints.paints - paintsBefore;
            auto* cancel = dialog->findChild<QPushButton*>();
            ASSERT_TRUE(cancel);
            EXPECT_EQ(cancel->text().remove(QLatin1Char('&')), QStringLiteral("Cancel"));
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        later.start(100);
    });
    QTest::qWait(400); // the error box closes by itself

    EXPECT_EQ(shownText, ui::LockWaitDialog::workingText(QString::fromStdString(dataFile)));
    EXPECT_TRUE(shownText.contains(QStringLiteral("still working"))) << shownText.toStdString();
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_GT(paintsDuringWait, 0);
    EXPECT_FALSE(waitDialog->isVisible());
    EXPECT_EQ(table(), before);
    ASSERT_EQ(boxes.count(), 1) << boxes.texts.join(QStringLiteral("\n")).toStdString();
    const QString said = boxes.texts.front();
    EXPECT_TRUE(said.contains(QStringLiteral("cancelled"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("not saved")) ||
                said.contains(QStringLiteral("nothing was saved")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("as it was"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("in use by another program"))) << said.toStdString();

    // The window goes on: the change left in the grid is discarded, a listing runs.
    if (GetParam().change == Change::GridPost)
        QTest::keyClick(form->DBGrid1, Qt::Key_Escape);
    choose("3");
    EXPECT_EQ(grid(), "item\nHDMI cable\nUSB cable\n");
    EXPECT_EQ(boxes.count(), 1);
    form->close();
    EXPECT_FALSE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Changes, EndlessStatementWindow,
                         ::testing::Values(Case{"Command13", Change::PriceRise, "UPDATE"},
                                           Case{"Command16", Change::RemoveOutOfStock, "DELETE"},
                                           Case{"GridPost", Change::GridPost, "UPDATE"}),
                         [](const ::testing::TestParamInfo<Case>& c) {
                             return std::string(c.param.name);
                         });

// Closing the window while the statement runs stops it; the window says what
// became of the change and then closes, with the file as it was.
TEST_P(EndlessStatementWindow, ClosingTheWindowDuringTheWaitCancelsItAndCloses)
{
    start(testdata::SmallRows);
    testdata::runSql(dataFile, endlessTrigger(GetParam().event));
    const std::string before = table();
    ErrorBoxCounter boxes;
    bool closedAtOnce = true;
    makeChange(GetParam(), [&](QWidget*) {
        form->close();
        closedAtOnce = !form->isVisible();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
    EXPECT_FALSE(closedAtOnce); // not from under the statement still unwinding
    EXPECT_EQ(table(), before);
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("cancelled")))
        << boxes.texts.front().toStdString();
}

} // namespace
