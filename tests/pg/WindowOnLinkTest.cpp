// The window on a link file: its own commands and grid, with real keys, on a
// server table, another desk changing or holding rows beside it.

#include "DataModule.h"
#include "DataSetModel.h"
#include "LinkConnection.h"
#include "LockWaitDialog.h"
#include "ModalDriver.h"
#include "PgTestServer.h"
#include "RowSet.h"
#include "TDBGrid.h"
#include "TableWriter.h"
#include "TestData.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testgui::pressKey;

// Counts every message box shown while it lives, and closes each at once.
class MessageBoxCounter : public QObject {
public:
    MessageBoxCounter() { qApp->installEventFilter(this); }
    ~MessageBoxCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                ++shown;
                QTimer::singleShot(0, box, &QMessageBox::accept);
            }
        return false;
    }
};

// The program started on a link file beside the test executable, where it
// looks for its data file; the server table holds the sample rows.
class LinkedWindow : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        dataFile = QCoreApplication::applicationDirPath().toStdString() + "/computerdb.accdb";
        std::filesystem::remove(dataFile);
    }

    void TearDown() override
    {
        dm.reset();
        form.reset();
        std::filesystem::remove(dataFile);
    }

    // Writes the link and starts the program, which connects once it is shown;
    // with `waitForConnection`, true once it has.
    bool start(const std::string& connection, bool waitForConnection = true)
    {
        pgtest::writeLinkFile(dataFile, connection);
        form = std::make_unique<TForm1>();
        dm = std::make_unique<TDM>();
        form->attach(*dm);
        form->show();
        return !waitForConnection ||
               QTest::qWaitFor([&] { return dm->ADOConnection1.Connected(); }, 5000);
    }

    void choose(const char* caption)
    {
        for (QAction* action : form->MainMenu1->actions())
            if (action->text() == QLatin1String(caption)) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no menu item " << caption;
    }

    ui::TDBGrid* grid() const { return form->DBGrid1; }

    // The grid's row showing `item` in its first column; -1 when none.
    int rowOf(const QString& item) const
    {
        grid()->dataModel()->fetchAll();
        for (int r = 0; r < grid()->model()->rowCount(); ++r)
            if (grid()->model()->index(r, 0).data().toString() == item)
                return r;
        return -1;
    }

    // Types into the cell at (row, column) and closes its editor with `key`.
    void typeInto(int row, int column, const QString& text, int key = Qt::Key_Return)
    {
        grid()->setFocus();
        grid()->setCurrentIndex(grid()->model()->index(row, column));
        testgui::typeText(grid(), text.left(1));
        QWidget* editor = QApplication::focusWidget() ? QApplication::focusWidget() : grid();
        testgui::typeText(editor, text.mid(1));
        QTest::keyClick(editor, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
    }

    void press(int key) { QTest::keyClick(grid(), static_cast<Qt::Key>(key)); }

    // Moves to a neighbour of `row`, which posts it.
    void leaveRow(int row) { press(row == 0 ? Qt::Key_Down : Qt::Key_Up); }

    // Command 1's listing, the row of CAB001 held by another desk, `newPrice`
    // typed into it and the row left: the post waits for that desk, the wait
    // dialog gets `answerWait` and the error box that ends the wait Return.
    // The row, once the box was seen and the grid is back on the row; -1 if not.
    int postToAHeldRow(const QString& newPrice, std::function<void(QWidget*)> answerWait,
                       int timeoutMs)
    {
        if (!start(m_database->connection()))
            return -1;
        choose("1");
        const int row = rowOf(QStringLiteral("HDMI cable 2 m"));
        if (row < 0)
            return -1;
        otherDesk.emplace(m_database->connection(),
                          "SELECT * FROM tblproducts WHERE code = 'CAB001' FOR UPDATE");
        typeInto(row, 1, newPrice);
        testgui::whenModals({testgui::record(heldWait, std::move(answerWait)),
                             testgui::record(heldError, pressKey(Qt::Key_Return))});
        leaveRow(row);
        const bool ended = QTest::qWaitFor(
            [&] { return !heldError.text.isEmpty() && grid()->currentIndex().row() == row; },
            timeoutMs);
        return ended ? row : -1;
    }

    db::TDataSetState state() const { return grid()->dataModel()->rowSet()->State(); }

    std::string price(const char* code) const
    {
        return m_database->rows(std::string("SELECT price FROM tblproducts WHERE code = '") + code +
                                "'");
    }

    // Cuts every connection of the program to this database.
    void cutOurConnections() const
    {
        m_database->run("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                        "datname = current_database() AND application_name = 'computerdb'");
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    std::string dataFile;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TDM> dm;
    // Of postToAHeldRow: the desk holding the row, and the two dialogs seen.
    std::optional<pgtest::OpenTransaction> otherDesk;
    testgui::Seen heldWait;
    testgui::Seen heldError;
};

TEST_F(LinkedWindow, ListsAndPostsAnEditWhenTheUserLeavesTheRow)
{
    ASSERT_TRUE(start(m_database->connection()));
    choose("1");
    EXPECT_EQ(grid()->model()->rowCount(),
              std::stoi(m_database->rows("SELECT count(*) FROM tblproducts WHERE price < 100")));
    const int row = rowOf(QStringLiteral("HDMI cable 2 m"));
    ASSERT_GE(row, 0);
    typeInto(row, 1, QStringLiteral("13.25"));
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(price("CAB001"), "12.5000\n");
    press(row == 0 ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(price("CAB001"), "13.2500\n");

    // Tab out of the row's last cell posts it too; the row is found again by
    // the server's own text of the price just posted.
    const int again = rowOf(QStringLiteral("HDMI cable 2 m"));
    typeInto(again, 1, QStringLiteral("14"), Qt::Key_Tab);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(price("CAB001"), "14.0000\n");

    // Entries that break careless quoting reach the server byte for byte.
    const QString hostile = QStringLiteral("O'Brien \"x\" \\ %_ ; -- \u00e9\u20ac");
    typeInto(rowOf(QStringLiteral("HDMI cable 2 m")), 0, hostile);
    press(Qt::Key_Down);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(m_database->rows("SELECT item FROM tblproducts WHERE code = 'CAB001'"),
              hostile.toStdString() + "\n");
}

TEST_F(LinkedWindow, RowChangedAtAnotherDeskIsRefusedAndNotOverwritten)
{
    ASSERT_TRUE(start(m_database->connection()));
    choose("1");
    const int row = rowOf(QStringLiteral("HDMI cable 2 m"));
    ASSERT_GE(row, 0);
    m_database->run("UPDATE tblproducts SET price = 11 WHERE code = 'CAB001'");
    typeInto(row, 1, QStringLiteral("99"));
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    leaveRow(row);
    // The grid goes back to the refused row once the box is closed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return error.icon != -1 && grid()->currentIndex().row() == row; }, 5000));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_TRUE(error.text.contains(QString::fromUtf8(db::TableWriter::NotFoundMessage)))
        << error.text.toStdString();
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(price("CAB001"), "11.0000\n");
    press(Qt::Key_Escape);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
}

// Another desk holds the row (SELECT ... FOR UPDATE in an open transaction):
// the wait is shown, Cancel sends the server a cancel and the error box says
// nothing was saved; the row keeps its value, and once the other desk lets go
// the same edit goes through.
TEST_F(LinkedWindow, WaitForARowAnotherDeskHoldsEndsWithCancel)
{
    const int row = postToAHeldRow(QStringLiteral("42"), pressKey(Qt::Key_Escape), 10000);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(form->findChild<ui::LockWaitDialog*>());
    EXPECT_EQ(heldWait.className, "ui::LockWaitDialog");
    EXPECT_TRUE(heldWait.text.contains(QString::fromStdString(m_database->name())))
        << heldWait.text.toStdString();
    // A desk holds a row on the server: no data file and no other program is waited for.
    EXPECT_TRUE(
        heldWait.text.startsWith(QStringLiteral("Waiting for another desk to let go of a row")))
        << heldWait.text.toStdString();
    EXPECT_TRUE(heldError.text.contains(QStringLiteral("nothing was saved")))
        << heldError.text.toStdString();
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                               "current_database() AND wait_event_type = 'Lock'"),
              "0\n")
        << "the cancelled statement still waits on the server";
    otherDesk->release();
    EXPECT_EQ(price("CAB001"), "12.5000\n");
    EXPECT_EQ(state(), db::TDataSetState::dsEdit);
    leaveRow(row);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(price("CAB001"), "42.0000\n");
}

// Nobody cancels: the server's lock timeout, the file's busy timeout, ends the
// wait, and the error box says the row is in use at another desk.
TEST_F(LinkedWindow, WaitForARowAnotherDeskKeepsEndsAtTheLockTimeout)
{
    const int row = postToAHeldRow(
        QStringLiteral("43"), [](QWidget*) {}, 20000);
    ASSERT_GE(row, 0);
    EXPECT_EQ(heldWait.className, "ui::LockWaitDialog");
    EXPECT_TRUE(
        heldError.text.contains(QStringLiteral("in use at another desk, so nothing was saved")))
        << heldError.text.toStdString();
    otherDesk->release();
    EXPECT_EQ(price("CAB001"), "12.5000\n");
    leaveRow(row);
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(price("CAB001"), "43.0000\n");
}

// Command 13 waits for a row another desk holds; Cancel leaves every price as it was.
TEST_F(LinkedWindow, CommandWaitingForAHeldRowIsCancelledAndChangesNothing)
{
    ASSERT_TRUE(start(m_database->connection()));
    const char* prices = "SELECT code, price FROM tblproducts ORDER BY code";
    const std::string before = m_database->rows(prices);
    pgtest::OpenTransaction heldRow(m_database->connection(),
                                    "SELECT * FROM tblproducts WHERE code = 'BAG002' FOR UPDATE");
    testgui::Seen wait;
    testgui::Seen error;
    testgui::whenModals({pressKey(Qt::Key_Return), testgui::record(wait, pressKey(Qt::Key_Escape)),
                         testgui::record(error, pressKey(Qt::Key_Return))});
    choose("13");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.text.isEmpty(); }, 10000));
    EXPECT_EQ(wait.className, "ui::LockWaitDialog");
    EXPECT_TRUE(error.text.contains(QStringLiteral("nothing was saved")))
        << error.text.toStdString();
    heldRow.release();
    EXPECT_EQ(m_database->rows(prices), before);
}

TEST_F(LinkedWindow, RoleWithoutRightsIsToldAtTheFirstKey)
{
    m_database->run("DO $$ BEGIN CREATE ROLE reader LOGIN; EXCEPTION WHEN duplicate_object "
                    "THEN NULL; END $$; GRANT SELECT ON tblproducts TO reader");
    ASSERT_TRUE(start(m_database->connection() + " user=reader"));
    choose("1");
    grid()->setFocus();
    grid()->setCurrentIndex(grid()->model()->index(0, 0));
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    QTest::keyClicks(grid(), "X");
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_TRUE(error.text.contains(QStringLiteral("may not change the table")))
        << error.text.toStdString();
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(grid()->indexWidget(grid()->currentIndex()), nullptr); // no editor

    testgui::Seen commandError;
    testgui::whenModal(testgui::record(commandError, pressKey(Qt::Key_Return)));
    choose("14");
    EXPECT_EQ(commandError.icon, QMessageBox::Critical);
    EXPECT_TRUE(commandError.text.contains(QStringLiteral("may not do this, so nothing was saved")))
        << commandError.text.toStdString();
}

TEST_F(LinkedWindow, LinkHoldingAPasswordIsRefusedAtOpen)
{
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    start(m_database->connection() + " password=secret", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.text.isEmpty(); }, 5000));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_TRUE(error.text.contains(QStringLiteral("libpq's password file")))
        << error.text.toStdString();
    EXPECT_TRUE(error.text.contains(QString::fromStdString(dataFile))) << error.text.toStdString();
    EXPECT_FALSE(dm->ADOConnection1.Connected());
}

TEST_F(LinkedWindow, UnreachableServerIsNamedInAnErrorBox)
{
    testgui::Seen error;
    testgui::whenModal(testgui::record(error, pressKey(Qt::Key_Return)));
    start("host=127.0.0.1 port=1 dbname=shop user=nobody", false);
    // Bounded by the connection timeout, far below this test's own limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.text.isEmpty(); }, 15000));
    EXPECT_TRUE(error.text.contains(QStringLiteral("\"127.0.0.1:1/shop\"")))
        << error.text.toStdString();
    // The cause, and libpq's words on one line (it ends one with a tab of advice).
    EXPECT_TRUE(error.text.contains(QStringLiteral("does not answer"))) << error.text.toStdString();
    EXPECT_FALSE(error.text.contains(QLatin1Char('\n')) || error.text.contains(QLatin1Char('\t')))
        << error.text.toStdString();
    EXPECT_FALSE(dm->ADOConnection1.Connected());
}

// A server that takes connections and never answers, on a unix socket in a
// folder of its own.
class SilentServer {
public:
    SilentServer()
        : m_folder("computerdb-silent")
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = m_folder.file(".s.PGSQL.5432");
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0)
            ADD_FAILURE() << "cannot listen at " << socketPath;
    }
    ~SilentServer()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    const std::string& folder() const { return m_folder.path(); }

private:
    testdata::TempDir m_folder;
    int m_listener = -1;
};

// The link's own connect_timeout ends the wait with an error box naming the
// server, instead of a hang; meanwhile the wait is shown, as for a long statement.
TEST_F(LinkedWindow, SilentServerEndsInAnErrorBoxNamingItInsteadOfAHang)
{
    const SilentServer silent;
    testgui::Seen wait;
    testgui::Seen error;
    testgui::whenModals(
        {testgui::record(wait, [](QWidget*) {}), testgui::record(error, pressKey(Qt::Key_Return))});
    start("host=" + silent.folder() + " dbname=shop connect_timeout=2", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.text.isEmpty(); }, 15000))
        << "no error box: the program still waits for the server";
    EXPECT_EQ(wait.className, "ui::LockWaitDialog");
    EXPECT_EQ(wait.text, ui::LockWaitDialog::serverWorkingText(
                             QString::fromStdString(silent.folder() + "/shop")));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_TRUE(error.text.contains(QString::fromStdString(silent.folder())))
        << error.text.toStdString();
    EXPECT_FALSE(dm->ADOConnection1.Connected());
}

// Without a timeout of the link's own the wait lasts up to ten seconds: the
// user need not sit through it, Cancel gives up connecting.
TEST_F(LinkedWindow, WaitForASilentServerEndsWithCancel)
{
    const SilentServer silent;
    testgui::Seen wait;
    testgui::Seen error;
    testgui::whenModals({testgui::record(wait, pressKey(Qt::Key_Escape)),
                         testgui::record(error, pressKey(Qt::Key_Return))});
    start("host=" + silent.folder() + " dbname=shop", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.text.isEmpty(); }, 15000));
    EXPECT_EQ(wait.className, "ui::LockWaitDialog");
    EXPECT_TRUE(error.text.contains(QStringLiteral("cancelled"))) << error.text.toStdString();
    EXPECT_TRUE(error.text.contains(QString::fromStdString(silent.folder())))
        << error.text.toStdString();
    EXPECT_FALSE(dm->ADOConnection1.Connected());
}

TEST_F(LinkedWindow, ServerSessionEndedBetweenCommandsIsMadeAgainWithoutAWord)
{
    ASSERT_TRUE(start(m_database->connection()));
    choose("1");
    const int listed = grid()->model()->rowCount();
    cutOurConnections();
    const MessageBoxCounter boxes;
    choose("3");
    EXPECT_EQ(grid()->model()->rowCount(),
              std::stoi(m_database->rows("SELECT count(*) FROM tblproducts WHERE category = "
                                         "'Cab'")));
    cutOurConnections();
    choose("14");
    choose("1");
    EXPECT_EQ(boxes.shown, 0);
    EXPECT_EQ(grid()->model()->rowCount(), listed);
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE category = 'PRI' AND "
                               "warranty IS DISTINCT FROM 2"),
              "0\n");
}

// The server stopped and started again between two commands, on a cluster
// of the test's own: the next command connects again, without a word.
TEST_F(LinkedWindow, ServerRestartedBetweenCommandsIsConnectedAgainWithoutAWord)
{
    const pgtest::OwnCluster cluster;
    const pgtest::TestDatabase database(pgtest::TestDatabase::SampleRows, cluster.server());
    ASSERT_TRUE(start(database.connection()));
    choose("3");
    const int listed = grid()->model()->rowCount();
    ASSERT_GT(listed, 0);
    cluster.restart();
    const MessageBoxCounter boxes;
    choose("3");
    EXPECT_EQ(grid()->model()->rowCount(), listed);
    cluster.restart();
    choose("14");
    EXPECT_EQ(boxes.shown, 0);
    EXPECT_EQ(database.rows("SELECT count(*) FROM tblproducts WHERE category = 'PRI' AND "
                            "warranty IS DISTINCT FROM 2"),
              "0\n");
}

// Command 15 whose connection is cut while the server runs the insert, before
// its COMMIT: the server rolls it back, so "Record not added" is the truth.
TEST_F(LinkedWindow, InsertCutOffBeforeItsCommitIsNotAdded)
{
    m_database->run("CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "PERFORM pg_sleep(60); RETURN NEW; END $$; "
                    "CREATE TRIGGER slow BEFORE INSERT ON tblproducts FOR EACH ROW EXECUTE "
                    "FUNCTION slow_insert()");
    ASSERT_TRUE(start(m_database->connection()));
    std::vector<std::function<void(QWidget*)>> answers(7, pressKey(Qt::Key_Return));
    answers.emplace_back([&](QWidget*) {
        // The wait is shown: the insert runs on the server.
        cutOurConnections();
    });
    testgui::Seen said;
    answers.push_back(testgui::record(said, pressKey(Qt::Key_Return)));
    testgui::whenModals(std::move(answers));
    choose("15");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.text.isEmpty(); }, 10000));
    EXPECT_EQ(said.text, QStringLiteral("Record not added"));
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE code = 'iPAD'"), "0\n");
}

} // namespace

namespace {

// Every COMMIT on the cluster waits for a synchronous standby that never
// comes.  A cancel request then ends the wait, but the transaction has
// already committed: the server says so only in a warning, and COMMIT succeeds.
class CommitsWaitForAStandby {
public:
    explicit CommitsWaitForAStandby(const pgtest::TestDatabase& database)
        : m_database(database)
    {
        m_database.run("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
        m_database.run("SELECT pg_reload_conf()");
        QTest::qWait(300); // every backend has read it
    }
    ~CommitsWaitForAStandby()
    {
        try {
            m_database.run("ALTER SYSTEM RESET synchronous_standby_names");
            m_database.run("SELECT pg_reload_conf()");
        } catch (...) {
        }
    }
    CommitsWaitForAStandby(const CommitsWaitForAStandby&) = delete;
    CommitsWaitForAStandby& operator=(const CommitsWaitForAStandby&) = delete;

private:
    const pgtest::TestDatabase& m_database;
};

} // namespace

// Command 14's COMMIT held on a cluster of the test's own, past the point
// where a cancel can stop it: Cancel sends the cancel request, the change is
// saved all the same, and the window says that Cancel came too late, with
// no word that nothing was saved.
TEST_F(LinkedWindow, CancelDuringACommitThatCannotBeStoppedSaysTheChangeWasSaved)
{
    const pgtest::OwnCluster cluster;
    const pgtest::TestDatabase database(pgtest::TestDatabase::SampleRows, cluster.server());
    const char* notYet = "SELECT count(*) FROM tblproducts WHERE category = 'PRI' AND warranty IS "
                         "DISTINCT FROM 2";
    ASSERT_NE(database.rows(notYet), "0\n");
    // The test clusters commit without waiting; this database's sessions wait.
    database.run("ALTER DATABASE " + database.name() + " SET synchronous_commit = on");
    ASSERT_TRUE(start(database.connection()));
    testgui::Seen wait;
    testgui::Seen said;
    {
        const CommitsWaitForAStandby held(database);
        testgui::whenModals({testgui::record(wait, pressKey(Qt::Key_Escape)),
                             testgui::record(said, pressKey(Qt::Key_Return))});
        choose("14");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !said.text.isEmpty(); }, 15000))
            << "wait: " << wait.className.toStdString() << " " << wait.text.toStdString() << " / "
            << database.rows("SELECT state, wait_event_type, wait_event, query FROM "
                             "pg_stat_activity WHERE application_name = 'computerdb'");
    }
    EXPECT_EQ(wait.className, "ui::LockWaitDialog"); // the COMMIT was held, and cancelled
    EXPECT_EQ(
        said.text,
        QStringLiteral("Cancel came too late: the change had already finished and was saved."));
    EXPECT_EQ(database.rows(notYet), "0\n");
}

// The same for a row of the grid: the post's COMMIT is held, Cancel comes
// too late, and the window says the change was saved, which it was.
TEST_F(LinkedWindow, CancelDuringAPostsCommitThatCannotBeStoppedSaysTheRowWasSaved)
{
    const pgtest::OwnCluster cluster;
    const pgtest::TestDatabase database(pgtest::TestDatabase::SampleRows, cluster.server());
    database.run("ALTER DATABASE " + database.name() + " SET synchronous_commit = on");
    ASSERT_TRUE(start(database.connection()));
    choose("1");
    const int row = rowOf(QStringLiteral("HDMI cable 2 m"));
    ASSERT_GE(row, 0);
    testgui::Seen wait;
    testgui::Seen said;
    {
        const CommitsWaitForAStandby held(database);
        typeInto(row, 1, QStringLiteral("42"));
        testgui::whenModals({testgui::record(wait, pressKey(Qt::Key_Escape)),
                             testgui::record(said, pressKey(Qt::Key_Return))});
        leaveRow(row);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !said.text.isEmpty(); }, 15000));
    }
    EXPECT_EQ(wait.className, "ui::LockWaitDialog"); // the COMMIT was held, and cancelled
    EXPECT_EQ(
        said.text,
        QStringLiteral("Cancel came too late: the change had already finished and was saved."));
    EXPECT_EQ(state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(database.rows("SELECT price FROM tblproducts WHERE code = 'CAB001'"), "42.0000\n");
}
