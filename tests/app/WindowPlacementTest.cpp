#include "DataModule.h"
#include "ModalDriver.h"
#include "TDBGrid.h"
#include "TestData.h"
#include "Unit1.h"
#include "X11Window.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace {

// How far a box's centre may be from the window's: rounding of odd sizes.
constexpr int Slack = 3;

// What the window system did with one box, and with the program's window then.
struct Placed {
    QString name;
    X11Window box;
    X11Window window;
    // After the window manager was asked to minimise the box: it and the window.
    X11Window boxAfterMinimising;
    X11Window windowAfterMinimising;
};

// Every box, prompt and dialog opens centred on the program's window, its
// title bar on screen, with the type and actions of a dialog: read from the X
// server and the window manager, not from Qt.  Runs on a virtual screen,
// under openbox and without a window manager (scripts/x11-session.sh).
class WindowPlacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        dataFile = QCoreApplication::applicationDirPath().toStdString() + "/computerdb.accdb";
        std::filesystem::remove(dataFile);
        screen = X11Window::screen();
    }
    void TearDown() override
    {
        dm.reset();
        form.reset();
        std::filesystem::remove(dataFile);
    }

    void start(const char* rows)
    {
        if (rows)
            testdata::makeDataFile(dataFile, rows);
        form = std::make_unique<TForm1>();
        dm = std::make_unique<TDM>();
        form->attach(*dm);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        settled(form.get());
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

    // The window where the window system has put it, once it stays there.
    static X11Window settled(QWidget* window)
    {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        X11Window last = X11Window::of(window->winId());
        for (int i = 0; i < 40; ++i) {
            QTest::qWait(50);
            X11Window now = X11Window::of(window->winId());
            if (now.read && now.frame == last.frame && now.frame.isValid())
                return now;
            last = std::move(now);
        }
        return last;
    }

    // Notes where the box opened, then answers it with a key.
    std::function<void(QWidget*)> noteAndPress(const char* name, int key)
    {
        return [this, name, key](QWidget* dialog) {
            Placed p{
                QString::fromLatin1(name), settled(dialog), X11Window::of(form->winId()), {}, {}};
            // Where a window manager lets a box be minimised, as a click on its
            // title bar's button would ask it.
            if (X11Window::managed()) {
                QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"),
                                                              QString::number(dialog->winId())});
                QTest::qWait(300);
                p.boxAfterMinimising = X11Window::of(dialog->winId());
                p.windowAfterMinimising = X11Window::of(form->winId());
            }
            placed.push_back(p);
            testgui::pressKey(key)(dialog);
        };
    }

    void expectCentredOnTheWindow()
    {
        for (const Placed& p : placed) {
            SCOPED_TRACE(p.name.toStdString());
            ASSERT_TRUE(p.box.read && p.window.read);
            const QRect& box = p.box.frame;
            const QRect& window = p.window.frame;
            EXPECT_TRUE(screen.contains(box))
                << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
            EXPECT_LE(std::abs(box.center().x() - window.center().x()), Slack)
                << box.center().x() << " against " << window.center().x();
            EXPECT_LE(std::abs(box.center().y() - window.center().y()), Slack)
                << box.center().y() << " against " << window.center().y();
            EXPECT_TRUE(p.box.types.contains("_NET_WM_WINDOW_TYPE_DIALOG"))
                << p.box.types.join(" ").toStdString();
            if (X11Window::managed()) {
                EXPECT_TRUE(p.box.allowed.contains("_NET_WM_ACTION_CLOSE"))
                    << p.box.allowed.join(" ").toStdString();
                for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ",
                                           "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
                    EXPECT_FALSE(p.box.allowed.contains(action)) << action;
                // Minimised anyway, the box comes back: a modal box out of
                // sight would leave the program waiting behind nothing.
                EXPECT_TRUE(p.boxAfterMinimising.viewable) << "the box after minimising";
                EXPECT_TRUE(p.windowAfterMinimising.viewable) << "the window after minimising";
            }
        }
    }

    std::string dataFile;
    QRect screen;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TDM> dm;
    std::vector<Placed> placed;
};

// The first box after start: the error of the first activation, wide with
// the data file's path, while the window has only just appeared.
TEST_F(WindowPlacement, TheFirstBoxAfterStartOpensCentredOnTheWindow)
{
    testgui::whenModal(noteAndPress("missing data file", Qt::Key_Return));
    start(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !placed.empty(); }, 10000));
    QTest::qWait(100);
    expectCentredOnTheWindow();
}

// Wide and narrow boxes, a prompt, a question and the message raised as the
// question closes, with the window where the window system put it and where
// the user moved it.
TEST_F(WindowPlacement, EveryBoxOpensCentredOnTheWindowWhereverItIs)
{
    start(testdata::SmallRows);
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "where it opened");
        if (moved) {
            form->move(screen.width() / 2 - 100, screen.height() / 2 - 120);
            settled(form.get());
        }
        placed.clear();
        choose("1");
        form->DBGrid1->setFocus();
        testgui::whenModal(noteAndPress("new row without code", Qt::Key_Return));
        QTest::keyClick(form->DBGrid1, Qt::Key_Insert);
        testgui::whenModal(noteAndPress("prompt", Qt::Key_Escape));
        choose("6");
        testgui::whenModals({noteAndPress("question", Qt::Key_Escape),
                             noteAndPress("message after the question", Qt::Key_Return)});
        choose("16");
        ASSERT_EQ(placed.size(), 4u);
        expectCentredOnTheWindow();
    }
}

} // namespace
