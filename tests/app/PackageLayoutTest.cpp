// The data file laid out as the Debian package lays it out: a link beside the
// program, in a folder of root's (0755), to a file 0664 root:GROUP in a folder
// 2775 root:GROUP.  The window is run by unprivileged users, because root
// ignores file modes: one in the group, who can edit in the grid and run the
// commands, and one outside it, who is told once, in the same words by the
// grid and by a command, which real file it is and how to join the group.
//
// The test itself runs as root: it makes a throwaway system group, then runs
// this same program as nobody, with and without that group, on the layout.

#include "DataModule.h"
#include "TDBGrid.h"
#include "TestData.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr unsigned NobodyId = 65534;
constexpr const char* RoleVariable = "CDB_PACKAGE_LAYOUT_ROLE";

// ---- Run as the unprivileged user, inside the layout ----------------------

// Answers every message box the window shows, and keeps the first text and
// the number of boxes of each step.
class DialogLog {
public:
    DialogLog()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    void beginStep(const std::string& step)
    {
        m_step = step;
        m_first[step] = "none";
        m_boxes[step] = 0;
    }
    const std::map<std::string, std::string>& first() const { return m_first; }
    const std::map<std::string, int>& boxes() const { return m_boxes; }

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_answered)
            return;
        m_answered = box;
        if (m_boxes[m_step]++ == 0)
            m_first[m_step] = box->text().toStdString();
        QTest::keyClick(box, Qt::Key_Return);
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_answered;
    std::string m_step = "start";
    std::map<std::string, std::string> m_first;
    std::map<std::string, int> m_boxes;
};

void choose(TForm1& form, const char* caption)
{
    for (QAction* action : form.MainMenu1->actions())
        if (action->text() == QLatin1String(caption))
            action->trigger();
}

// The steps a user takes: start, change a price in the grid, run command 14.
TEST(PackageLayoutAsUser, EditInTheGridThenRunCommand14)
{
    const char* role = std::getenv(RoleVariable);
    if (!role)
        GTEST_SKIP() << "run by PackageLayout.* as an unprivileged user";
    DialogLog dialogs;
    dialogs.beginStep("start");
    TForm1 form;
    TDM dm;
    form.attach(dm);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dm.ADOConnection1.Connected(); }));

    dialogs.beginStep("grid");
    choose(form, "1"); // item, price
    ui::TDBGrid* grid = form.DBGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 1));
    QTest::keyClicks(grid, "7");
    QWidget* editor = QApplication::focusWidget();
    QTest::keyClick(editor ? editor : grid, Qt::Key_Return);
    QCoreApplication::processEvents();
    QTest::keyClick(grid, Qt::Key_Down); // leaving the row posts it
    QTest::qWait(100);

    dialogs.beginStep("command");
    choose(form, "14");
    QTest::qWait(100);
    form.close();
    for (const auto& [step, text] : dialogs.first())
        std::cout << "@@" << step << "=" << text << "\n";
    for (const auto& [step, count] : dialogs.boxes())
        std::cout << "@@" << step << " boxes=" << count << "\n";
    std::cout << std::flush;
}

// ---- Set up and looked at as root -----------------------------------------

// A system group that exists only while the test runs.
class ThrowawayGroup {
public:
    ThrowawayGroup()
        : m_name("cdbtest" + std::to_string(::getpid()))
    {
        const std::string command = "groupadd --system " + m_name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return;
        if (const struct group* made = ::getgrnam(m_name.c_str()))
            m_id = made->gr_gid;
    }
    ~ThrowawayGroup()
    {
        if (m_id)
            std::system(("groupdel " + m_name + " >/dev/null 2>&1").c_str());
    }
    ThrowawayGroup(const ThrowawayGroup&) = delete;
    ThrowawayGroup& operator=(const ThrowawayGroup&) = delete;

    bool made() const { return m_id != 0; }
    gid_t id() const { return m_id; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    gid_t m_id = 0;
};

void owned(const std::string& path, gid_t group, mode_t mode)
{
    if (::chown(path.c_str(), 0, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the owner and mode of " + path);
}

// The package's layout under `root`; returns the program's path.
struct Layout {
    std::string program;
    std::string link;
    std::string real;
};

Layout makeLayout(const std::string& root, gid_t group)
{
    owned(root, 0, 0755);
    const std::string programFolder = root + "/usr-lib-computerdb";
    const std::string dataFolder = root + "/var-lib-computerdb";
    fs::create_directory(programFolder);
    fs::create_directory(dataFolder);
    owned(programFolder, 0, 0755);
    owned(dataFolder, group, 02775);
    Layout layout{programFolder + "/package_layout_tests", programFolder + "/computerdb.accdb",
                  dataFolder + "/computerdb.accdb"};
    testdata::makeDataFile(layout.real, testdata::SmallRows);
    owned(layout.real, group, 0664);
    fs::create_symlink(layout.real, layout.link);
    // This very program, beside the link: the window looks for its data file there.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::error_code linked;
    fs::create_hard_link(self, layout.program, linked);
    if (linked)
        fs::copy_file(self, layout.program);
    owned(layout.program, 0, 0755);
    // Where the window keeps its runtime files, as the user's own.
    const std::string home = root + "/home";
    fs::create_directory(home);
    if (::chown(home.c_str(), NobodyId, NobodyId) != 0 || ::chmod(home.c_str(), 0700) != 0)
        throw std::runtime_error("cannot give " + home + " to nobody");
    return layout;
}

// Runs the user's steps as nobody, in `group` when given; returns the first
// message of each step, by step, and under "STEP boxes" how many were shown.
std::map<std::string, std::string> runAsNobody(const std::string& program, gid_t group)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("no pipe");
    std::string filter = "--gtest_filter=PackageLayoutAsUser.*";
    std::string roleSetting = std::string(RoleVariable) + "=" + (group ? "member" : "outsider");
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.push_back(roleSetting);
    const std::string home = fs::path(program).parent_path().parent_path().string() + "/home";
    environment.push_back("HOME=" + home);
    environment.push_back("XDG_RUNTIME_DIR=" + home);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), filter.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const gid_t groups[] = {group};
        if (::setgroups(group ? 1 : 0, groups) == 0 && ::setgid(NobodyId) == 0 &&
            ::setuid(NobodyId) == 0)
            ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::map<std::string, std::string> first;
    for (size_t at = output.find("@@"); at != std::string::npos; at = output.find("@@", at)) {
        const size_t equals = output.find('=', at);
        const size_t end = output.find('\n', at);
        first[output.substr(at + 2, equals - at - 2)] = output.substr(equals + 1, end - equals - 1);
        at = end;
    }
    return first;
}

std::string withoutFinalStop(std::string text)
{
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

TEST(PackageLayout, GroupMemberEditsInTheGridAndAnOutsiderIsToldOnceWhyAndHowToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a group and to run the window as other users";
    ThrowawayGroup group;
    if (!group.made())
        GTEST_SKIP() << "cannot make a system group here (groupadd)";
    testdata::TempDir root("computerdb-package");
    const Layout layout = makeLayout(root.path(), group.id());

    {
        SCOPED_TRACE("a member of the group");
        auto said = runAsNobody(layout.program, group.id());
        EXPECT_EQ(said["start"], "none");
        EXPECT_EQ(said["grid"], "none");
        EXPECT_EQ(said["command"], "none");
        EXPECT_EQ(said["grid boxes"], "0");
        EXPECT_EQ(said["command boxes"], "0");
        EXPECT_EQ(testdata::queryRows(layout.real, "SELECT price FROM tblProducts WHERE code = "
                                                   "'C1'"),
                  "7.0\n");
        EXPECT_EQ(testdata::queryRows(layout.real, "SELECT warranty FROM tblProducts WHERE "
                                                   "category = 'PRI'"),
                  "2\n");
    }
    testdata::runSql(layout.real, "UPDATE tblProducts SET price = 12.5 WHERE code = 'C1'; "
                                  "UPDATE tblProducts SET warranty = 1 WHERE category = 'PRI'");
    owned(layout.real, group.id(), 0664);
    {
        SCOPED_TRACE("a user outside the group");
        const std::string before = testdata::fileChecksum(layout.real);
        auto said = runAsNobody(layout.program, 0);
        EXPECT_EQ(said["start"], "none");
        // Told once at each step: the grid's first key, and the command.
        EXPECT_EQ(said["grid boxes"], "1") << said["grid"];
        EXPECT_EQ(said["command boxes"], "1") << said["command"];
        const std::string grid = said["grid"];
        EXPECT_NE(grid.find("\"" + layout.real + "\" is read-only"), std::string::npos) << grid;
        EXPECT_EQ(grid.find(layout.link), std::string::npos) << grid;
        EXPECT_NE(grid.find("adduser YOUR-NAME " + group.name()), std::string::npos) << grid;
        // The command says the same, then the engine's words.
        EXPECT_EQ(said["command"].rfind(withoutFinalStop(grid) + ". The engine said: ", 0), 0u)
            << said["command"];
        EXPECT_EQ(testdata::fileChecksum(layout.real), before);
        std::cout << "outside the group, the grid and command 14 say: " << said["command"]
                  << std::endl;
    }
}

} // namespace
