#include "IntegrityCheck.h"
#include "CommandStatements.h"
#include "DbError.h"
#include "EngineStatement.h"
#include "SqliteSession.h"
#include "StatementWait.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until `done`, for at most `limit`; returns whether it came.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The first page that `sql` names, read on a connection of its own.
size_t pageOf(const std::string& path, const std::string& sql)
{
    const std::string page = testdata::queryRows(path, sql);
    if (page.empty() || page == "NULL\n")
        throw std::runtime_error("no page for " + sql);
    return std::stoul(page);
}

// Noise over the first 64 bytes of a page, as a failing disk leaves it.
void damagePage(const std::string& path, size_t page)
{
    const size_t pageSize = std::stoul(testdata::queryRows(path, "PRAGMA page_size"));
    std::string bytes = readBytes(path);
    for (size_t i = (page - 1) * pageSize; i < (page - 1) * pageSize + 64; ++i)
        bytes[i] = static_cast<char>(0xA5 ^ i);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The first row of a page given a rowid far beyond those after it, in the
// two bytes its rowid takes: a record that still reads well.
void rowidOutOfOrder(const std::string& path, size_t page)
{
    const size_t pageSize = std::stoul(testdata::queryRows(path, "PRAGMA page_size"));
    std::string bytes = readBytes(path);
    const size_t start = (page - 1) * pageSize;
    const auto byteAt = [&](size_t at) { return static_cast<unsigned char>(bytes[start + at]); };
    if (byteAt(0) != 0x0D)
        throw std::runtime_error("not a table leaf");
    size_t cell = byteAt(8) * 256u + byteAt(9);
    while (byteAt(cell) & 0x80) // the payload's size
        ++cell;
    ++cell;
    if (!(byteAt(cell) & 0x80) || (byteAt(cell + 1) & 0x80))
        throw std::runtime_error("the first rowid of the page does not take two bytes");
    bytes[start + cell] = static_cast<char>(0xFF);
    bytes[start + cell + 1] = 0x7F;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Damage {
    const char* name;
    // Finds the page to damage; empty for a sound file.
    const char* page;
    void (*damage)(const std::string& path, size_t page) = damagePage;
};

const Damage Damages[] = {
    {"sound", nullptr},
    {"key index root",
     "SELECT rootpage FROM sqlite_schema WHERE name = 'sqlite_autoindex_tblProducts_1'"},
    {"item index leaf", "SELECT pageno FROM dbstat WHERE name = 'tblProducts_item' AND pagetype = "
                        "'leaf' ORDER BY pageno LIMIT 1 OFFSET 5"},
    {"table leaf", "SELECT pageno FROM dbstat WHERE name = 'tblProducts' AND pagetype = 'leaf' "
                   "ORDER BY pageno LIMIT 1 OFFSET 40"},
    {"first overflow page of a long item",
     "SELECT min(pageno) FROM dbstat WHERE name = 'tblProducts' AND pagetype = 'overflow'"},
    {"rowid out of order",
     "SELECT pageno FROM dbstat WHERE name = 'tblProducts' AND pagetype = 'leaf' ORDER BY "
     "pageno LIMIT 1 OFFSET 40",
     rowidOutOfOrder},
};

struct Way {
    const char* name;
    std::uintmax_t wholeCheckUpTo;
};

class CheckFindsDamage : public ::testing::TestWithParam<std::tuple<Damage, Way>> {};

// Damage on a page that no listing reads is found by the check of the whole
// file, read whole or in slices, and reported once; a sound file passes both.
TEST_P(CheckFindsDamage, ReportedOnceOrNotAtAll)
{
    const auto& [damage, way] = GetParam();
    testdata::TempDir dir("computerdb-check");
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::ManyRows);
    if (damage.page)
        damage.damage(path, pageOf(path, damage.page));
    std::mutex mutex;
    std::vector<std::string> reports;
    db::IntegrityCheck check(
        path,
        [&](const std::string& message) {
            const std::lock_guard lock(mutex);
            reports.push_back(message);
        },
        way.wholeCheckUpTo);
    check.wait(); // the outcome is what is asked
    ASSERT_TRUE(check.finished());
    if (!damage.page) {
        EXPECT_TRUE(reports.empty()) << reports.front();
        EXPECT_FALSE(check.failed());
        return;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("is damaged"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find(path), std::string::npos) << reports[0];
    EXPECT_EQ(check.failure(), reports[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CheckFindsDamage,
    ::testing::Combine(::testing::ValuesIn(Damages),
                       ::testing::Values(Way{"whole", std::numeric_limits<std::uintmax_t>::max()},
                                         Way{"sliced", 0})),
    [](const auto& param) {
        std::string name =
            std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

class ShownWaits : public db::StatementWait {
public:
    bool keepWaiting(db::WaitCause, const std::string&, std::chrono::milliseconds) override
    {
        ++shown;
        return true;
    }
    int shown = 0;
};

// Right after Open, while the check of a big file still reads it: another
// program's write with a short busy timeout goes through, and so does a
// change of ours, without a wait worth showing; the check then goes on to the end.
TEST(IntegrityCheckGivesWay, ToAnotherProgramAndToOurChangeRightAfterOpen)
{
    testdata::TempDir dir("computerdb-check");
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SlowCheckRows);
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    ShownWaits waits;
    connection.setWait(&waits);
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    // As soon as another program or the user could come: once the check reads.
    ASSERT_TRUE(eventually([&] { return connection.integrityCheckReading(); }));

    EXPECT_NO_THROW(testdata::runSql(
        path, "PRAGMA busy_timeout=200; UPDATE tblProducts SET stock = 9 WHERE code = 'C1'"));
    // A write that waited for the whole check would find it over here.
    ASSERT_FALSE(connection.integrityCheckFinished())
        << "the file is too small to keep the check busy while this test runs";
    query.setSQL(commands::N14);
    EXPECT_NO_THROW(query.ExecSQL());
    ASSERT_FALSE(connection.integrityCheckFinished());
    EXPECT_NO_THROW(testdata::runSql(
        path, "PRAGMA busy_timeout=200; UPDATE tblProducts SET stock = 8 WHERE code = 'P1'"));

    EXPECT_EQ(waits.shown, 0);
    EXPECT_EQ(
        testdata::queryRows(path, "SELECT code, stock, warranty FROM tblProducts ORDER BY code"),
        "C1|9|1\nP1|8|2\nP2|1|2\n");
    // Stepping aside must not keep it from finishing, nor make it call the file damaged.
    connection.waitForIntegrityCheck();
    EXPECT_EQ(connection.WriteRefusal(), "");
}

// The damage reports of a check, which come on its worker thread.
class Reports {
public:
    std::function<void(const std::string&)> handler()
    {
        return [this](const std::string& message) {
            const std::lock_guard lock(m_mutex);
            m_reports.push_back(message);
        };
    }
    std::vector<std::string> all() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

// A change of ours that meets the lock of the check's one long read (a
// quick_check of a big file): the check lets go at once, the change commits
// with no wait shown, and the check reads the file again afterwards and still
// finds it sound.
TEST(IntegrityCheckGivesWay, ItsLongReadToOurChangeAtOnce)
{
    testdata::TempDir dir("computerdb-check");
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SlowCheckRows);
    // The change must come while the read holds its lock; a worker that has
    // not yet taken it, on a busy machine, is given another try.
    for (int trial = 0;; ++trial) {
        ASSERT_LT(trial, 5) << "no change of ours met the check's read";
        Reports reports;
        db::IntegrityCheck check(path, reports.handler(),
                                 std::numeric_limits<std::uintmax_t>::max());
        ShownWaits waits;
        auto engine = db::openSqliteSession(path, true, &waits);
        int asked = 0;
        int letGo = 0;
        // As the connection asks its own check.
        engine->askOwnReadersFirst([&] {
            ++asked;
            const bool let = check.stepAside();
            letGo += let;
            return let;
        });
        ASSERT_TRUE(eventually([&] { return check.reading(); }));
        const std::string stock = std::to_string(20 + trial);
        engine->prepare("UPDATE tblProducts SET stock = " + stock + " WHERE code = 'C1'")
            ->execute();
        if (asked == 0) {
            check.wait();
            continue;
        }
        EXPECT_EQ(letGo, 1);
        EXPECT_EQ(waits.shown, 0);
        // Had the change waited for the read, the check would be over by now;
        // it is kept off the file for a moment after stepping aside.
        EXPECT_FALSE(check.finished());
        EXPECT_EQ(testdata::queryRows(path, "SELECT stock FROM tblProducts WHERE code = 'C1'"),
                  stock + "\n");
        check.wait();
        EXPECT_FALSE(check.failed()) << check.failure();
        EXPECT_TRUE(reports.all().empty());
        break;
    }
}

// Another program, forked here while this one has no other thread, that at
// go() begins a change of the pictures and dies in the middle of it: with a
// cache of one page it has written some of the changed pages to the file
// already, and its journal stays beside the file to undo them.
class DiesMidChange {
public:
    explicit DiesMidChange(const std::string& path)
    {
        if (::pipe(m_go) != 0)
            throw std::runtime_error("no pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_go[1]);
            char go = 0;
            if (::read(m_go[0], &go, 1) == 1) {
                sqlite3* db = nullptr;
                sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_exec(db,
                             "PRAGMA busy_timeout = 5000; PRAGMA cache_size = 1; BEGIN "
                             "IMMEDIATE; UPDATE tblPictures SET code = code || 'x' WHERE "
                             "rowid <= 4",
                             nullptr, nullptr, nullptr);
            }
            ::_exit(0);
        }
        ::close(m_go[0]);
    }
    ~DiesMidChange()
    {
        if (m_pid > 0) {
            ::close(m_go[1]); // ends it before it starts
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    DiesMidChange(const DiesMidChange&) = delete;
    DiesMidChange& operator=(const DiesMidChange&) = delete;

    void go()
    {
        (void)!::write(m_go[1], "+", 1);
        ::close(m_go[1]);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    int m_go[2] = {-1, -1};
    pid_t m_pid = 0;
};

// Another program dies mid-write while the check reads: the check's
// read-only connection cannot undo the change it left, which says nothing of
// damage.  Nothing is reported, and the user's next change, whose connection
// undoes it, is saved.
TEST(IntegrityCheckAndAProgramThatDied, FindsNoDamageAndTheNextChangeSaves)
{
    testdata::TempDir dir("computerdb-check");
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::SlowCheckRows);
    DiesMidChange other(path);
    Reports reports;
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    connection.setDamageHandler(reports.handler());
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    ASSERT_TRUE(eventually([&] { return connection.integrityCheckReading(); }));
    other.go();
    ASSERT_TRUE(fs::exists(path + "-journal")) << "the other program left no change unfinished";
    ASSERT_FALSE(connection.integrityCheckFinished())
        << "the file is too small to keep the check busy while this test runs";
    // Time for the check to meet the journal, at which it used to give its verdict.
    eventually([&] { return connection.integrityCheckFinished(); }, 500ms);
    EXPECT_EQ(connection.WriteRefusal(), "");

    query.setSQL(commands::N14);
    EXPECT_NO_THROW(query.ExecSQL());
    connection.waitForIntegrityCheck();
    const std::vector<std::string> said = reports.all();
    EXPECT_TRUE(said.empty()) << said.front();
    EXPECT_EQ(connection.WriteRefusal(), "");
    EXPECT_FALSE(fs::exists(path + "-journal"));
    EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM tblPictures WHERE code LIKE '%x'"),
              "0\n");
    EXPECT_EQ(testdata::queryRows(
                  path, "SELECT group_concat(warranty) FROM tblProducts WHERE category = 'PRI'"),
              "2,2\n");
}

// A file whose damage the check meets only after a while, and no command
// reads: a leaf of the item index, read after the table.  Returns the bytes
// of the file before, as a backup keeps them.
std::string damagedLate(const std::string& path)
{
    testdata::makeDataFile(path, testdata::ManyRows);
    std::string backup = readBytes(path);
    damagePage(path, pageOf(path, Damages[2].page));
    return backup;
}

// A listing shown before the check finds the damage refuses an edit from the
// verdict on, at the first key, in the one message every change gives.
TEST(IntegrityCheckVerdict, ReachesAListingAlreadyShown)
{
    testdata::TempDir dir("computerdb-check");
    const std::string path = dir.file("computerdb.accdb");
    damagedLate(path);
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    query.setSQL(commands::N1);
    query.Open();
    ASSERT_FALSE(connection.integrityCheckFinished()) << "the damage was found too soon";
    db::RowSet& rows = *query.rowSet();
    EXPECT_TRUE(rows.canModify());

    connection.waitForIntegrityCheck();
    const std::string refusal = connection.EditRefusal();
    ASSERT_NE(refusal.find("is damaged"), std::string::npos) << refusal;
    EXPECT_FALSE(rows.canModify());
    EXPECT_EQ(rows.readOnlyReason(), refusal);
    std::string edit;
    try {
        rows.Edit(0);
    } catch (const db::Error& e) {
        edit = e.what();
    }
    EXPECT_EQ(edit, refusal);
    EXPECT_FALSE(rows.pending());
    EXPECT_EQ(rows.insertRefusal(), refusal);
}

// Command 13 on the bags, as the window runs it.
std::string raiseBagPrices(db::TADOQuery& query)
{
    try {
        query.setSQL(commands::N13);
        query.ParamByName("CAT").setValue("BAG");
        query.ExecSQL();
    } catch (const db::Error& e) {
        return e.what();
    }
    return "saved";
}

// Copying the backup over the damaged file, as `cp backup computerdb.accdb`
// does, keeps the file and changes what it holds: the next command checks it
// afresh and its change is saved.  A change of ours saved before the verdict
// does not end it.
TEST(IntegrityCheckVerdict, EndsWhenABackupIsCopiedOverTheFile)
{
    testdata::TempDir dir("computerdb-check");
    const std::string path = dir.file("computerdb.accdb");
    const std::string backup = damagedLate(path);
    // The damage is older than the restore, as it is when a backup is needed.
    fs::last_write_time(path, fs::last_write_time(path) - 1h);
    Reports reports;
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    connection.setDamageHandler(reports.handler());
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    EXPECT_EQ(raiseBagPrices(query), "saved");
    ASSERT_FALSE(connection.integrityCheckFinished()) << "the damage was found too soon";
    connection.waitForIntegrityCheck();
    ASSERT_EQ(reports.all().size(), 1u);
    EXPECT_NE(raiseBagPrices(query).find("is damaged"), std::string::npos);

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << backup;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(raiseBagPrices(query), "saved");
    EXPECT_EQ(connection.WriteRefusal(), "");
    connection.waitForIntegrityCheck();
    EXPECT_EQ(connection.WriteRefusal(), "");
    EXPECT_EQ(reports.all().size(), 1u);
}

} // namespace
