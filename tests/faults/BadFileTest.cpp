/*
 * Builds bad data files of many kinds, each in a fresh temporary folder. The program's open, list,
 * edit and change steps run on each file in a child process as nobody. The tests check that every
 * report names the cause and the path, and that nothing in the folder was created or changed.
 * Other tests cover the wording for another program's database and for a read-only hot journal,
 * and damage that only the background whole-file check finds. They also cover the group named when
 * a file is read-only to non-members, and the one message every change gets for each read-only
 * cause.
 */
#include "CommandStatements.h"
#include "Commands.h"
#include "DbError.h"
#include "FaultVfs.h"
#include "TestData.h"
#include "Unprivileged.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sqlite3.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives the file or folder to nobody, so that file modes, not root, decide.
void giveToNobody(const std::string& path)
{
    // The owner changes only when running as root. Otherwise the path keeps its owner and no chown
    // is tried, so an unprivileged run never fails here.
    if (::geteuid() == 0 && ::chown(path.c_str(), faults::NobodyId, faults::NobodyId) != 0)
        throw std::runtime_error("cannot chown " + path);
}

void setMode(const std::string& path, mode_t mode)
{
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot chmod " + path);
}

// A data file whose last change was cut off after the file was written and
// before its journal was deleted: a hot journal.
void makeHotJournal(const std::string& path)
{
    // The child works on this copy of the baseline, so the parent's file is the one left with the
    // journal.
    faults::writeFile(path, faults::baselineBytes());
    // The fault VFS and its hook live only in the child. The first Delete call kills it, so the
    // journal the UPDATE wrote is never removed.
    const faults::ChildResult child = faults::runInChild([&] {
        faults::FaultVfs::install();
        faults::FaultVfs::setHook([](int, faults::IoCall call) {
            if (call == faults::IoCall::Delete)
                ::raise(SIGKILL);
        });
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "UPDATE tblProducts SET price = price + 1", nullptr, nullptr, nullptr);
        // Reached only if no Delete came. child.ran is then true, and that counts as failing to
        // make the journal.
        return std::string("not killed");
    });
    // A child that lived, or no journal beside the file, means the hot state was not reached. The
    // child's output goes into the thrown message.
    if (child.ran || !fs::exists(path + "-journal"))
        throw std::runtime_error("no hot journal: " + child.output);
}

// One row of Cases. Each message field is a fragment searched for inside a step's report line, not
// the whole line.
struct BadFile {
    const char* name;
    // Makes the file (or not) in a folder nobody can enter, as root.
    std::function<void(const std::string& folder, const std::string& path)> make;
    // What the open says, or "" when it opens.
    const char* openSays;
    // What a change says when the file opens, or "" when it is saved.
    const char* changeSays;
};

void plainFile(const std::string& path, const std::string& bytes)
{
    faults::writeFile(path, bytes);
    giveToNobody(path);
}

std::string damagedPage()
{
    std::string bytes = faults::baselineBytes();
    // Page 2 is the table's root page; its header and cell pointers become noise.
    const size_t page = 4096;
    // Overwrites bytes 4096 to 4159 with 0xA5 XOR the low byte of each offset. The size bound
    // keeps a baseline shorter than that from being written past its end.
    for (size_t i = page; i < page + 64 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0xA5 ^ i);
    return bytes;
}

// A genuine Access file with one damaged length: the first record of a
// property block in its catalog claims to be empty, on which libmdb loops.
std::string damagedAccessFile()
{
    std::string bytes = faults::readFile(CDB_ACCESS_FIXTURES "/products-v2010.accdb");
    // The first place the four bytes 'M', 'R', '2', NUL occur. The four bytes right after them are
    // the ones zeroed below.
    const auto block = bytes.find(std::string("MR2\0", 4));
    if (block == std::string::npos)
        throw std::runtime_error("no property block in the fixture");
    bytes.replace(block + 4, 4, std::string(4, '\0'));
    return bytes;
}

// Makes a real SQLite file holding only a notes table, keeps its bytes and deletes it again, so
// only the case's own file stays in the folder.
std::string otherProgramsDatabase(const std::string& folder)
{
    const std::string other = folder + "/other.sqlite";
    {
        sqlite3* db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
    std::string bytes = faults::readFile(other);
    fs::remove(other);
    return bytes;
}

// A database of the program's own making but for what is named tblProducts.
std::string databaseWith(const std::string& folder, const char* schema)
{
    // Same pattern as otherProgramsDatabase, but with the given schema. A failing statement in it
    // leaves the file with whatever was made before.
    const std::string other = folder + "/made.sqlite";
    {
        sqlite3* db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string bytes = faults::readFile(other);
    fs::remove(other);
    return bytes;
}

// Every make gets the folder and the data path. The cases that write a file go through plainFile,
// so the file belongs to nobody when running as root. "missing" makes nothing, so the path never
// exists.
const BadFile Cases[] = {
    {"missing", [](const std::string&, const std::string&) {}, "does not exist", ""},
    {"folder", [](const std::string&, const std::string& p) { fs::create_directory(p); },
     "is not a file", ""},
    {"zero bytes", [](const std::string&, const std::string& p) { plainFile(p, ""); }, "is empty",
     ""},
    {"garbage",
     [](const std::string&, const std::string& p) {
         // A fixed multiply-and-shift fills 8192 bytes the same way on every run, so the case
         // never varies.
         std::string bytes(8192, '\0');
         for (size_t i = 0; i < bytes.size(); ++i)
             bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
         plainFile(p, bytes);
     },
     "is not a database", ""},
    {"text",
     [](const std::string&, const std::string& p) { plainFile(p, "code;item\nC1;cable\n"); },
     "is not a database", ""},
    {"truncated",
     [](const std::string&, const std::string& p) {
         // Keeps 4096 + 1000 = 5096 bytes: the first 4096 and the first 1000 of what follows.
         plainFile(p, faults::baselineBytes().substr(0, 4096 + 1000));
     },
     "is damaged", ""},
    {"damaged page", [](const std::string&, const std::string& p) { plainFile(p, damagedPage()); },
     "is damaged", ""},
    {"other program's database",
     [](const std::string& folder, const std::string& p) {
         plainFile(p, otherProgramsDatabase(folder));
     },
     "holds no products table", ""},
    {"view named tblProducts",
     [](const std::string& folder, const std::string& p) {
         plainFile(p, databaseWith(folder, "CREATE TABLE goods (code TEXT, item TEXT, price REAL);"
                                           "CREATE VIEW tblProducts AS SELECT * FROM goods"));
     },
     "holds a view named tblProducts, not the products table", ""},
    {"link to a server's table",
     [](const std::string& folder, const std::string& p) {
         plainFile(p, databaseWith(folder, "CREATE TABLE tblProducts_link (host TEXT, db TEXT)"));
     },
     "products table on a database server", ""},
    {"link loop",
     [](const std::string& folder, const std::string& p) {
         // Each link points at the other, so following the path never reaches a file.
         fs::create_symlink(folder + "/other.accdb", p);
         fs::create_symlink(p, folder + "/other.accdb");
     },
     "leads round in a circle of links", ""},
    {"dangling link",
     [](const std::string& folder, const std::string& p) {
         // The target is never made, so the link dangles. The expected text includes the quoted
         // target name.
         fs::create_symlink(folder + "/moved-away.accdb", p);
     },
     "moved-away.accdb\", which does not exist", ""},
    {"access file",
     [](const std::string&, const std::string& p) {
         // An unchanged Access fixture: open and list must succeed, and the change is refused.
         plainFile(p, faults::readFile(CDB_ACCESS_FIXTURES "/products-v2010.accdb"));
     },
     "", "is a Microsoft Access database"},
    {"damaged access file",
     [](const std::string&, const std::string& p) { plainFile(p, damagedAccessFile()); },
     "is damaged", ""},
    {"read-only file",
     [](const std::string&, const std::string& p) {
         plainFile(p, faults::baselineBytes());
         // Mode 0444 on a file nobody owns: the open and the list work, but nobody may not write.
         setMode(p, 0444);
     },
     "", "is read-only"},
    {"read-only folder",
     [](const std::string& folder, const std::string& p) {
         plainFile(p, faults::baselineBytes());
         // The file stays writable, but folder mode 0555 forbids making anything beside it.
         setMode(folder, 0555);
     },
     "", "folder of the data file"},
    {"write-ahead log, read-only folder",
     [](const std::string& folder, const std::string& p) {
         std::string bytes = faults::baselineBytes();
         bytes[18] = bytes[19] = 2; // the header's mark of a write-ahead-log file
         plainFile(p, bytes);
         setMode(folder, 0555);
     },
     "uses a write-ahead log", ""},
    {"hot journal, read-only",
     [](const std::string& folder, const std::string& p) {
         // makeHotJournal writes the file and journal, then the modes make the file, the journal
         // and the folder unwritable, so the unfinished change cannot be rolled back.
         makeHotJournal(p);
         setMode(p, 0444);
         setMode(p + "-journal", 0444);
         setMode(folder, 0555);
     },
     "unfinished change", ""},
};

// Maps each entry's name to its checksum, to its link target for a symlink, or to "folder". Links
// are checked first and not followed, so link loops and dangling links compare too.
std::map<std::string, std::string> folderChecksums(const std::string& folder)
{
    std::map<std::string, std::string> sums;
    for (const auto& entry : fs::directory_iterator(folder))
        sums[entry.path().filename().string()] =
            entry.is_symlink()        ? "link to " + fs::read_symlink(entry.path()).string()
            : entry.is_regular_file() ? testdata::fileChecksum(entry.path().string())
                                      : "folder";
    return sums;
}

// What the program says at the three steps a user takes: open, list, change.
std::string tryTheFile(const std::string& path)
{
    // Each step catches only db::Error and records "name: message". Any other exception leaves
    // tryTheFile. The steps always run in the order open, list, edit, change, even when an earlier
    // one failed.
    std::string report;
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    connection.setConnectionString(testdata::connectionStringFor(path));
    const auto step = [&](const char* name, const std::function<void()>& work) {
        try {
            work();
            report += std::string(name) + ": ok\n";
        } catch (const db::Error& e) {
            report += std::string(name) + ": " + e.what() + "\n";
        }
    };
    step("open", [&] { connection.Open(); });
    step("list", [&] {
        query.setSQL(commands::N1);
        query.Open();
    });
    // The grid's first key on a row: refused at once when no change could be saved.
    step("edit", [&] {
        // When the list failed, the edit step reports "nothing listed" rather than touching a
        // missing row set.
        if (!query.Active())
            throw db::Error("nothing listed");
        query.rowSet()->Edit(0);
        query.rowSet()->Cancel();
    });
    step("change", [&] {
        // The listing is closed first, so the change runs N14 on its own with no open cursor.
        query.Close();
        query.setSQL(commands::N14);
        query.ExecSQL();
    });
    return report;
}

// Returns the text after "step: " up to the newline, or "" when the step is absent. For "open:
// ok\nlist: x\n" and "list": start is 9, the text starts at 9 + 4 + 2 = 15, the newline is at 16,
// and one character, "x", is returned.
std::string line(const std::string& report, const std::string& step)
{
    const size_t start = report.find(step + ": ");
    if (start == std::string::npos)
        return {};
    const size_t end = report.find('\n', start);
    return report.substr(start + step.size() + 2, end - start - step.size() - 2);
}

TEST(BadDataFiles, EachSaysWhatIsWrongAndNothingIsCreatedOrChanged)
{
    int specific = 0;
    int run = 0;
    for (const BadFile& c : Cases) {
        SCOPED_TRACE(c.name);
        testdata::TempDir dir("computerdb-badfile");
        // The folder is made 0755 and given to nobody before make, so each case starts from the
        // same folder and may narrow it.
        setMode(dir.path(), 0755);
        giveToNobody(dir.path());
        const std::string path = dir.file("computerdb.accdb");
        c.make(dir.path(), path);
        // Taken after make, so only what the program does in the child can make a difference.
        const auto before = folderChecksums(dir.path());
        const faults::ChildResult child = faults::runAsNobody([&] { return tryTheFile(path); });
        // A child that died stops the whole test, since the rest of the report would be missing.
        ASSERT_TRUE(child.ran) << "the program did not survive: " << child.output;
        ++run;
        const std::string open = line(child.output, "open");
        const std::string list = line(child.output, "list");
        const std::string edit = line(child.output, "edit");
        const std::string change = line(child.output, "change");
        bool ok = true;
        // openSays is non-empty: the open, or the first read after an open that succeeded, must
        // carry it.
        if (*c.openSays) {
            // Damage past the schema is not read at open: the first statement
            // that meets it says so, and so does every later one.
            const std::string& says = open == "ok" ? list : open;
            ok &= says.find(c.openSays) != std::string::npos;
            EXPECT_NE(says.find(c.openSays), std::string::npos) << open << " / " << list;
            // Each later step tries again and says it too (in the whole-file
            // check's words once that has met the damage in the background).
            const std::string& later = open == "ok" ? change : list;
            EXPECT_NE(later.find(c.openSays), std::string::npos) << later;
        } else {
            EXPECT_EQ(open, "ok");
            EXPECT_EQ(list, "ok");
            ok &= change.find(c.changeSays) != std::string::npos;
            EXPECT_NE(change.find(c.changeSays), std::string::npos) << change;
            // Editing says the same before anything is typed; an unwritable file never lets
            // the user type a row that cannot be saved.
            if (*c.changeSays) {
                EXPECT_NE(edit.find(c.changeSays), std::string::npos) << edit;
                // One state, one message: the command's is the grid's, then the engine's words.
                EXPECT_EQ(change.rfind(edit, 0), 0u) << change << " / " << edit;
            } else {
                EXPECT_EQ(edit, "ok");
            }
        }
        // Every report, whatever the case, must name the data file's path.
        EXPECT_NE(child.output.find(path), std::string::npos) << child.output;
        // ok stays true when changeSays is empty, since find("") returns 0. Such cases still count
        // as specific.
        specific += ok;
        // Some cases left the folder at 0555. Its mode goes back to 0755 before the comparison and
        // the next case.
        setMode(dir.path(), 0755);
        EXPECT_EQ(folderChecksums(dir.path()), before);
    }
    std::cout << "bad data files: " << run << " kinds tried as "
              << (::geteuid() == 0 ? "nobody (uid 65534)" : "an unprivileged user") << ", "
              << specific << " with a specific message, 0 files created or changed" << std::endl;
}

// A linear search by name. An unknown name throws std::runtime_error rather than returning a
// default.
const BadFile& caseNamed(const std::string& name)
{
    for (const BadFile& c : Cases)
        if (name == c.name)
            return c;
    throw std::runtime_error("no case " + name);
}

// What the program says of one case, run as nobody.
std::string reportOf(const BadFile& c)
{
    testdata::TempDir dir("computerdb-badfile");
    setMode(dir.path(), 0755);
    giveToNobody(dir.path());
    const std::string path = dir.file("computerdb.accdb");
    c.make(dir.path(), path);
    const faults::ChildResult child = faults::runAsNobody([&] { return tryTheFile(path); });
    setMode(dir.path(), 0755);
    return child.output;
}

TEST(BadDataFiles, OtherProgramsDatabaseIsNamedAtOpen)
{
    const std::string report = reportOf(caseNamed("other program's database"));
    // The open's own line must use this wording, which is more precise than the table's "holds no
    // products table".
    EXPECT_NE(line(report, "open").find("is a database of another program"), std::string::npos)
        << report;
}

TEST(BadDataFiles, ReadOnlyHotJournalIsNotCalledAReadOnlyFile)
{
    const std::string report = reportOf(caseNamed("hot journal, read-only"));
    // The read-only file and folder must not lead the open to the plain read-only wording. It must
    // name the unfinished change instead.
    EXPECT_EQ(line(report, "open").find("changes cannot be saved"), std::string::npos) << report;
    EXPECT_NE(line(report, "open").find("unfinished change"), std::string::npos) << report;
}

// The root page of the key's index made noise: no listing or change of the
// commands reads that index, so only the check of the whole file meets it.
void damageKeyIndex(const std::string& path)
{
    faults::writeFile(path, faults::baselineBytes());
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
                       "sqlite_schema WHERE name = 'sqlite_autoindex_tblProducts_1'",
                       -1, &stmt, nullptr);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    const auto root = static_cast<size_t>(sqlite3_column_int64(stmt, 0));
    const auto pageSize = static_cast<size_t>(sqlite3_column_int64(stmt, 1));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!found || root < 2)
        throw std::runtime_error("no index of the key in the baseline file");
    std::string bytes = faults::readFile(path);
    for (size_t i = (root - 1) * pageSize; i < (root - 1) * pageSize + 64; ++i)
        bytes[i] = static_cast<char>(0xA5 ^ i);
    faults::writeFile(path, bytes);
}

// Returns the db::Error message, or "saved" when the work throws none. Other exceptions go on.
std::string failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const db::Error& e) {
        return e.what();
    }
    return "saved";
}

TEST(BadDataFiles, DamageOnlyTheWholeFileCheckMeetsIsReportedOnceAndRefusesChanges)
{
    // The sound run is the control: the same steps must save and report no damage.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged key index" : "sound file");
        testdata::TempDir dir("computerdb-damage");
        const std::string path = dir.file("computerdb.accdb");
        if (damaged)
            damageKeyIndex(path);
        else
            faults::writeFile(path, faults::baselineBytes());
        const std::string before = testdata::fileChecksum(path);
        std::mutex mutex;
        std::vector<std::string> reports;
        db::TADOConnection connection;
        db::TADOQuery query(connection);
        // The handler may be called from the check's own thread, so the vector is guarded by the
        // mutex.
        connection.setDamageHandler([&](const std::string& message) {
            const std::lock_guard lock(mutex);
            reports.push_back(message);
        });
        connection.setConnectionString(testdata::connectionStringFor(path));
        connection.Open();
        query.setSQL(commands::N1);
        query.Open(); // opened before the check is known to have finished
        const std::string post = failureOf([&] {
            query.rowSet()->Edit(0);
            query.rowSet()->setField(1, std::string("77.5"));
            // What is asked is the post once the check has found the damage.
            connection.waitForIntegrityCheck();
            query.rowSet()->Post();
        });
        // The edit is cancelled whether or not the post failed, so the query can close.
        query.rowSet()->Cancel();
        query.Close();
        query.setSQL(commands::N14);
        const std::string change = failureOf([&] { query.ExecSQL(); });
        query.setSQL(commands::N4);
        // Damage found by the check must refuse changes but leave reading possible.
        EXPECT_NO_THROW(query.Open()); // reading goes on
        query.Close();
        connection.Close();
        if (!damaged) {
            EXPECT_EQ(post, "saved");
            EXPECT_EQ(change, "saved");
            EXPECT_TRUE(reports.empty());
            continue;
        }
        // The post and the change both fail, but the handler hears of the damage exactly once.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("is damaged"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find(path), std::string::npos) << reports[0];
        EXPECT_NE(post.find("is damaged"), std::string::npos) << post;
        EXPECT_NE(change.find("is damaged"), std::string::npos) << change;
        // Neither refused change touched the damaged file.
        EXPECT_EQ(testdata::fileChecksum(path), before);
    }
}

TEST(BadDataFiles, ReadOnlyForNonMembersNamesTheGroupThatMayWrite)
{
    // The Debian package's layout: folder 2775 and file 0664, both of a group nobody is not in.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to a group";
    // Whatever group has gid 1 here. Its name is taken from the system, not assumed.
    const struct group* writers = ::getgrgid(1);
    ASSERT_NE(writers, nullptr);
    const std::string name = writers->gr_name;
    testdata::TempDir dir("computerdb-group");
    const std::string path = dir.file("computerdb.accdb");
    plainFile(path, faults::baselineBytes());
    // The folder and the file both belong to root and to that group. Mode 02775 keeps the group on
    // new files in the folder, and 0664 lets only owner and group write.
    for (const std::string& entry : {dir.path(), path})
        ASSERT_EQ(::chown(entry.c_str(), 0, writers->gr_gid), 0);
    setMode(dir.path(), 02775);
    setMode(path, 0664);
    const std::string before = testdata::fileChecksum(path);
    const faults::ChildResult child = faults::runAsNobody([&] { return tryTheFile(path); });
    ASSERT_TRUE(child.ran) << child.output;
    EXPECT_EQ(line(child.output, "list"), "ok");
    const std::string change = line(child.output, "change");
    EXPECT_NE(change.find("is read-only"), std::string::npos) << change;
    // The message must quote the group's name and give the adduser command with that name.
    EXPECT_NE(change.find("group \"" + name + "\""), std::string::npos) << change;
    EXPECT_NE(change.find("adduser YOUR-NAME " + name), std::string::npos) << change;
    EXPECT_EQ(testdata::fileChecksum(path), before);
}

// What each change of the window says, in order: commands 13 to 16 and the grid.
std::string everyChange(const std::string& path)
{
    // Each command gets a fresh Session, so a refusal in one cannot carry over into the next.
    // abandon cancels any edit before the session ends.
    std::string report;
    for (const faults::Command& command : faults::changingCommands()) {
        faults::Session session(path);
        std::string said = "saved";
        try {
            if (command.prepare)
                command.prepare(session);
            command.run(session);
        } catch (const db::Error& e) {
            said = e.what();
        }
        faults::abandon(session);
        report += std::string(command.name) + ": " + said + "\n";
    }
    return report;
}

// The message without the engine's words that follow it.
std::string ownWords(const std::string& message)
{
    // When the phrase is absent, find gives npos and the whole message is kept.
    return message.substr(0, message.find(". The engine said: "));
}

// A read-only file, folder or disk: every change, in the grid or by a command,
// says the one message of its cause, and only advice that can help.
TEST(BadDataFiles, EachReadOnlyCauseHasOneMessageForEveryChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a read-only disk and to run as nobody";
    struct Cause {
        const char* name;
        const char* says;
        // Expected for the file and folder causes, and required to be absent for the read-only
        // disk.
        bool advice; // "Allow writing"
    };
    for (const Cause c : {Cause{"read-only file", "is read-only for you", true},
                          Cause{"read-only folder", "folder of the data file", true},
                          Cause{"read-only disk", "is on a read-only disk", false}}) {
        SCOPED_TRACE(c.name);
        testdata::TempDir dir("computerdb-readonly");
        setMode(dir.path(), 0755);
        const std::string path = dir.file("computerdb.accdb");
        faults::ChildResult child;
        if (std::string(c.name) == "read-only disk") {
            // In a mount namespace of its own, so the disk goes with the child.
            child = faults::runInChild([&] {
                // A private mount namespace, with / made private recursively, keeps the tmpfs over
                // the temporary folder from showing outside the child. Any failure returns "cannot
                // mount", which skips the case.
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16m") != 0)
                    return std::string("cannot mount");
                faults::writeFile(path, faults::baselineBytes());
                // With modes 0777 and 0666, only the read-only remount can stop a write. This
                // child is not run as nobody.
                setMode(dir.path(), 0777);
                setMode(path, 0666);
                if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                            nullptr) != 0)
                    return std::string("cannot mount");
                return everyChange(path);
            });
            if (child.output == "cannot mount")
                GTEST_SKIP() << "cannot mount a disk here";
        } else {
            caseNamed(c.name).make(dir.path(), path);
            // The folder and file cases use the same makers as Cases and run the changes as
            // nobody.
            child = faults::runAsNobody([&] { return everyChange(path); });
            setMode(dir.path(), 0755);
        }
        ASSERT_TRUE(child.ran) << child.output;
        std::string first;
        std::istringstream lines(child.output);
        for (std::string line; std::getline(lines, line);) {
            // Each line is "name: message". said is the message alone.
            const std::string said = line.substr(line.find(": ") + 2);
            // The first line's own words are the reference that every later line must repeat.
            if (first.empty())
                first = ownWords(said);
            EXPECT_EQ(ownWords(said), first) << line;
            EXPECT_NE(said.find(c.says), std::string::npos) << line;
            EXPECT_NE(said.find(path), std::string::npos) << line;
            EXPECT_EQ(said.find("Allow writing") != std::string::npos, c.advice) << line;
        }
        // Six lines, one for each entry of changingCommands.
        EXPECT_EQ(std::count(child.output.begin(), child.output.end(), '\n'), 6) << child.output;
    }
}

} // namespace
