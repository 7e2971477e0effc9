/*
 * Tests of the main window, driven through the App fixture. start() builds the form and data
 * module on a data file made from the given rows, choose() runs a menu item by its caption, and
 * grid() gives the grid as text: a header line, then one line per row with cells joined by '|'.
 * The tests cover the designed layout, connecting at first showing to the data file beside the
 * program, prompts that leave the connection and query alone, and reporting a missing data file.
 */
#include "AppFixture.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TestData.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <filesystem>

namespace {

// The menu bar holds sixteen flat items captioned 1 to 16, none with a submenu. The grid keeps its
// designed geometry whether the window grows to 900x700 or shrinks to 200x150.
TEST_F(App, WindowMenuAndGridAreAsDesigned)
{
    start(testdata::SmallRows);
    EXPECT_EQ(form->windowTitle(), "Form1");
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->centralWidget()->size(), QSize(508, 313));
    QStringList captions;
    QStringList names;
    for (QAction* action : form->MainMenu1->actions()) {
        captions << action->text();
        names << action->objectName();
        EXPECT_TRUE(action->menu() == nullptr);
    }
    EXPECT_EQ(captions, QString("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16").split(' '));
    EXPECT_EQ(names, QString("N11 N21 N31 N41 N51 N61 N71 N81 N91 N101 N111 N121 N131 N141 N151 "
                             "N161")
                         .split(' '));
    EXPECT_EQ(form->DBGrid1->objectName(), "DBGrid1");
    EXPECT_EQ(form->DataSource1->DataSet(), &dm->ADOQry);
    EXPECT_EQ(form->DBGrid1->geometry(), QRect(40, 32, 441, 217));
    // With no listing open, grid() gives an empty header line and no rows.
    EXPECT_EQ(grid(), "\n"); // empty before any command

    form->resize(900, 700);
    EXPECT_EQ(form->DBGrid1->geometry(), QRect(40, 32, 441, 217));
    form->resize(200, 150);
    EXPECT_EQ(form->DBGrid1->geometry(), QRect(40, 32, 441, 217));
}

// The connection string carries the absolute path in dataFile, not a bare file name.
TEST_F(App, FirstActivationConnectsToTheFileBesideTheExecutable)
{
    start(testdata::SmallRows);
    EXPECT_TRUE(dm->ADOConnection1.Connected());
    EXPECT_EQ(dm->ADOConnection1.dataFile(), dataFile);
    EXPECT_EQ(dm->ADOConnection1.ConnectionString(),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + dataFile +
                  ";Persist Security Info=False");
}

// Where nothing gives the window the focus (no window manager), activation
// must still run when it is first shown; and a command must never connect with
// the stored bare name, which names a file of the working directory.
TEST_F(App, FirstListingListsTheFileBesideTheProgramWithoutActivation)
{
    // Swallowing every WindowActivate event means the form is never activated, so connecting must
    // come from showing alone.
    struct BlockActivation : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            return event->type() == QEvent::WindowActivate;
        }
    };
    // When shown, the window is shown without activation and the test waits for the connection;
    // otherwise command 3 runs before any show and must connect by itself.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown without activating" : "command before the window shows");
        testdata::makeDataFile(dataFile, testdata::SmallRows);
        testdata::TempDir workingDir;
        // The decoy has the bare data file name in the working directory and a row of its own; its
        // checksum, taken before and after, shows nothing wrote to it.
        const std::string decoy = workingDir.file("computerdb.accdb");
        testdata::makeDataFile(decoy, "INSERT INTO tblProducts (code, category, item) VALUES "
                                      "('D1', 'PRI', 'Decoy printer')");
        const std::string decoyBefore = testdata::fileChecksum(decoy);
        const auto previous = std::filesystem::current_path();
        // Once in the working directory, a bare relative name would open the decoy; the previous
        // directory is restored at the end of each pass.
        std::filesystem::current_path(workingDir.path());

        form = std::make_unique<TForm1>();
        dm = std::make_unique<TDM>();
        form->attach(*dm);
        BlockActivation blocker;
        form->installEventFilter(&blocker);
        if (shown) {
            form->setAttribute(Qt::WA_ShowWithoutActivating);
            form->show();
            EXPECT_TRUE(QTest::qWaitFor([&] { return dm->ADOConnection1.Connected(); }));
        }
        choose("3");
        EXPECT_EQ(grid(), "item\nHDMI cable\nUSB cable\n");
        EXPECT_EQ(dm->ADOConnection1.dataFile(), dataFile);
        choose("14"); // a change reaches the file beside the program only
        EXPECT_EQ(table("SELECT code FROM tblProducts WHERE warranty = 2"), "B2\nP1\n");
        EXPECT_EQ(testdata::fileChecksum(decoy), decoyBefore);

        std::filesystem::current_path(previous);
        dm.reset();
        form.reset();
        // The file is removed so the next pass rebuilds it from SmallRows.
        std::filesystem::remove(dataFile);
    }
}

// Command 7 prompts twice. The second answer records the query text and parameter A while that
// prompt is open: A already holds the first entry and the SQL still has its placeholders. The
// unchanged engine pointer shows there was no reconnection.
TEST_F(App, ClosingAPromptLeavesTheConnectionAndTheQueryBeingPreparedAlone)
{
    start(testdata::SmallRows);
    const db::EngineConnection* connection = dm->ADOConnection1.engine();
    std::string sqlSeenAtSecondPrompt;
    testgui::whenModals({testgui::typeAndPress("100", Qt::Key_Return), [&](QWidget* dialog) {
                             sqlSeenAtSecondPrompt =
                                 dm->ADOQry.SQL() + " A=" + *dm->ADOQry.ParamByName("A").Value();
                             testgui::typeAndPress("300", Qt::Key_Return)(dialog);
                         }});
    choose("7");
    EXPECT_EQ(sqlSeenAtSecondPrompt,
              "SELECT item, price FROM tblProducts WHERE price between :A and :B A=100");
    EXPECT_EQ(dm->ADOConnection1.engine(), connection);
    EXPECT_EQ(grid(), "item|price\nLaptop bag|150.00\nPower bank|250.00\n");
}

TEST_F(App, MissingFileIsReportedAtEveryActivationAndCommand)
{
    testgui::Seen atStart;
    testgui::whenModal(testgui::record(atStart, testgui::pressKey(Qt::Key_Return)));
    // Passing nullptr makes no data file, so the first activation shows a critical message,
    // answered with Return.
    start(nullptr);
    EXPECT_EQ(atStart.icon, QMessageBox::Critical);
    EXPECT_EQ(grid(), "\n");

    std::vector<testgui::Seen> seen(3);
    // The prompt closes (activation retries and fails), then the listing itself fails.
    testgui::whenModals({testgui::record(seen[0], testgui::pressKey(Qt::Key_Escape)),
                         testgui::record(seen[1], testgui::pressKey(Qt::Key_Return)),
                         testgui::record(seen[2], testgui::pressKey(Qt::Key_Return))});
    // seen[0] is the prompt, closed with Escape; the two critical boxes after it must name the
    // missing path. The data file must still not exist afterwards.
    choose("6");
    EXPECT_EQ(seen[0].title, "Input");
    for (int i : {1, 2}) {
        EXPECT_EQ(seen[i].icon, QMessageBox::Critical) << i;
        EXPECT_NE(seen[i].text.indexOf("does not exist"), -1) << seen[i].text.toStdString();
        EXPECT_NE(seen[i].text.indexOf(QString::fromStdString(dataFile)), -1);
    }
    EXPECT_EQ(grid(), "\n");
    EXPECT_FALSE(std::filesystem::exists(dataFile));
}

} // namespace
