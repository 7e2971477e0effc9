/*
 * Checks the data file against what the user was told when every pair of changing commands is
 * interrupted. The kill loop forks a child that runs a pair and writes one pipe byte per
 * acknowledged command. The child is SIGKILLed at its nth I/O call for n = 1, 2, … until it
 * finishes unkilled, then ten times at random delays. The power-loss loop stays in one process and
 * fails every I/O call from the nth on, then has the VFS undo all unsynced writes and folder
 * changes. Both compare the file with states taken from a fault-free run.
 */
#include "Commands.h"
#include "DbError.h"
#include "FaultVfs.h"
#include "SqliteOf.h"
#include "StatementGuard.h"
#include "TestData.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using faults::Command;
using faults::FaultVfs;

struct Pair {
    const Command* first;
    const Command* second;
};

// Pairs each command with the next one, the last with the first, so N commands give N pairs and
// every command runs once first and once second.
std::vector<Pair> pairs()
{
    const auto& commands = faults::changingCommands();
    std::vector<Pair> result;
    for (size_t i = 0; i < commands.size(); ++i)
        result.push_back({&commands[i], &commands[(i + 1) % commands.size()]});
    return result;
}

std::string pairName(const Pair& pair)
{
    return std::string(pair.first->name) + " then " + pair.second->name;
}

// The table before, between and after the two commands.
struct States {
    std::string none, first, both;
};

// Runs the pair once without faults on a fresh baseline copy and records the table after each
// step. It keeps the same abandon, prepare, run order as the child, so its states match what a
// crashed run can leave.
States referenceStates(const Pair& pair, const std::string& path)
{
    States states;
    // Removing first also drops any journal left by an earlier trial, which SQLite could otherwise
    // take for a hot journal and play back into the fresh copy.
    faults::removeDataFile(path);
    faults::writeFile(path, faults::baselineBytes());
    states.none = faults::tableState(path);
    faults::Session session(path);
    for (const Command* command : {pair.first, pair.second}) {
        faults::abandon(session);
        if (command->prepare)
            command->prepare(session);
        command->run(session);
        (command == pair.first ? states.first : states.both) = faults::tableState(path);
    }
    return states;
}

// Per-loop counts: trials judged, files failing the integrity check, tables in none of the
// reference states, and trials that lost an acknowledged change.
struct Tally {
    int trials = 0;
    int corrupt = 0;
    int torn = 0;
    int lost = 0;
};

// Checks the file after a crash against what the user was told.
void judge(const std::string& path, const States& states, int acknowledged,
           const std::string& where, Tally& tally)
{
    ++tally.trials;
    const std::string check = faults::integrity(path);
    if (check != "ok") {
        ++tally.corrupt;
        ADD_FAILURE() << where << ": integrity_check says " << check;
        return;
    }
    const std::string state = faults::tableState(path);
    // A kill may land anywhere, so each of the three states is acceptable unless the
    // acknowledgements rule it out. Example: acknowledged 1 accepts first or both, since the
    // second may commit before its byte is written, but not none. Acknowledged 2 accepts only
    // both.
    if (state != states.none && state != states.first && state != states.both) {
        ++tally.torn;
        ADD_FAILURE() << where << ": the table is in no state the commands leave:\n" << state;
    } else if ((acknowledged >= 1 && state == states.none) ||
               (acknowledged >= 2 && state != states.both)) {
        ++tally.lost;
        ADD_FAILURE() << where << ": " << acknowledged
                      << " change(s) were reported saved, but the file does not hold them";
    }
}

// Runs both commands in the child, writing one byte to `ack` as each is
// reported done, the point where the user is told.
[[noreturn]] void childRuns(const Pair& pair, const std::string& path, int ack, int killAtCall)
{
    // _exit on both paths skips static destructors and atexit handlers in the forked copy of the
    // test process. Exit code 2 marks a failure that no kill explains.
    try {
        FaultVfs::install();
        faults::Session session(path);
        // Counting starts after the session opens, so call n is the nth I/O call of the commands
        // themselves.
        FaultVfs::resetCounts();
        // The hook runs before the call does any work, so a kill at call n leaves exactly the
        // first n-1 calls done. Call 0 sets no hook.
        if (killAtCall)
            FaultVfs::setHook([killAtCall](int count, faults::IoCall) {
                if (count == killAtCall)
                    ::raise(SIGKILL);
            });
        for (const Command* command : {pair.first, pair.second}) {
            faults::abandon(session);
            if (command->prepare)
                command->prepare(session);
            // The byte is written only after run returns, when the user would be told. A kill
            // between run and write under-reports, and judge allows that.
            command->run(session);
            (void)!::write(ack, "+", 1);
        }
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}

// acknowledged counts pipe bytes, one per command that returned in the child.
struct Outcome {
    bool killed = false;
    int acknowledged = 0;
};

Outcome crashChild(const Pair& pair, const std::string& path, int killAtCall,
                   std::chrono::microseconds killAfter)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        childRuns(pair, path, fds[1], killAtCall);
    }
    ::close(fds[1]);
    // A zero killAfter means no timed kill, so the child ends by its hook or by finishing.
    if (killAfter.count() > 0) {
        std::this_thread::sleep_for(killAfter);
        ::kill(pid, SIGKILL);
    }
    Outcome outcome;
    char buffer[8];
    ssize_t n = 0;
    // Each byte is one acknowledged command. The loop ends at end-of-file, which needs the
    // parent's own write end closed above.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        outcome.acknowledged += static_cast<int>(n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // killed is false when the child outlived every I/O call, and the every-call loop uses that to
    // stop.
    outcome.killed = WIFSIGNALED(status);
    if (!outcome.killed && WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the child failed without a fault";
    return outcome;
}

// Each test gets the shim installed, a temporary folder and a data-file path in it. The scope's
// destructor clears any fault, hook or power cut left over.
class CrashLoop : public ::testing::Test {
protected:
    faults::FaultVfsScope vfs;
    testdata::TempDir dir{"computerdb-crash"};
    std::string path = dir.file("computerdb.accdb");
};

// The process is killed at every I/O call of each pair of commands, and at random times.
TEST_F(CrashLoop, KilledAtEveryIoCallTheFileIsIntactAndHoldsEveryAcknowledgedChange)
{
    Tally tally;
    int atCalls = 0;
    // The fixed seed makes the random kill times repeat from run to run.
    std::mt19937 random(7);
    for (const Pair& pair : pairs()) {
        const States states = referenceStates(pair, path);
        const auto start = std::chrono::steady_clock::now();
        // n grows until the child finishes without being killed, that is, until n exceeds the
        // pair's I/O calls.
        for (int n = 1;; ++n) {
            faults::removeDataFile(path);
            faults::writeFile(path, faults::baselineBytes());
            const Outcome outcome = crashChild(pair, path, n, {});
            if (!outcome.killed)
                break;
            ++atCalls;
            judge(path, states, outcome.acknowledged,
                  pairName(pair) + ", killed at I/O call " + std::to_string(n), tally);
        }
        // A pair's whole run, spread over by the random kills.
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start) /
                          std::max(atCalls, 1);
        // The delay is drawn from 1 to three times span microseconds, with an upper bound of at
        // least 1000; with span 2000 it falls in 1 to 6000. span is this pair's elapsed time
        // divided by atCalls, which counts the kills of all pairs so far.
        for (int i = 0; i < 10; ++i) {
            faults::removeDataFile(path);
            faults::writeFile(path, faults::baselineBytes());
            const auto after = std::chrono::microseconds(
                1 + random() % static_cast<unsigned>(std::max<long>(span.count() * 3, 1000)));
            // Call 0 disables the hook, so only the timer kills. A child that finishes first is
            // still judged, with its acknowledgements.
            const Outcome outcome = crashChild(pair, path, 0, after);
            judge(path, states, outcome.acknowledged,
                  pairName(pair) + ", killed after " + std::to_string(after.count()) + " us",
                  tally);
        }
    }
    std::cout << "crash loop: " << tally.trials << " kills (" << atCalls << " at every I/O call of "
              << pairs().size() << " pairs of commands, the rest at "
              << "random times), " << tally.corrupt << " corrupt, " << tally.torn << " torn, "
              << tally.lost << " lost acknowledged changes" << std::endl;
    // A loop whose child never dies at an I/O call has tried nothing.
    EXPECT_GT(atCalls, static_cast<int>(pairs().size()));
}

// Power is cut at every I/O call: nothing reaches the disk from then on and
// every write, file creation and removal not yet synced is undone.  `pragma`,
// when given, replaces the program's own sync setting.
Tally powerLossLoop(const std::string& path, const char* pragma, bool expectClean)
{
    Tally tally;
    for (const Pair& pair : pairs()) {
        const States states = referenceStates(pair, path);
        // Same stepping as the kill loop: n grows until no power cut happens.
        for (int n = 1;; ++n) {
            faults::removeDataFile(path);
            faults::writeFile(path, faults::baselineBytes());
            int acknowledged = 0;
            bool cut = false;
            {
                // The session opens before recording and counting start, so its own I/O is neither
                // counted nor undone.
                faults::Session session(path);
                if (pragma) {
                    // The program refuses setting pragmas on its connection; the test lifts that.
                    sqlite3* db = testdata::sqliteHandle(session.connection);
                    sqlite3_set_authorizer(db, nullptr, nullptr);
                    EXPECT_EQ(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), SQLITE_OK);
                    db::guardStatements(db);
                }
                FaultVfs::recordUnsynced(true);
                FaultVfs::resetCounts();
                // From call n on, every I/O call fails with SQLITE_IOERR, the nth included.
                FaultVfs::cutPowerAt(n);
                for (const Command* command : {pair.first, pair.second}) {
                    // Failures caused by the cut are expected, so db::Error is swallowed and the
                    // second command still runs.
                    try {
                        faults::abandon(session);
                        if (command->prepare)
                            command->prepare(session);
                        command->run(session);
                        // A command that returns after the cut is not counted, as a machine
                        // without power could not have told the user.
                        if (!FaultVfs::powerCut())
                            ++acknowledged;
                    } catch (const db::Error&) {
                    }
                }
                cut = FaultVfs::powerCut();
                // abandon and the session's close run while the power is still cut, so nothing
                // they write reaches the file.
                faults::abandon(session);
            }
            // Puts back every file's last synced bytes, reverses unsynced creations and removals,
            // and ends the power cut.
            FaultVfs::undoUnsynced();
            FaultVfs::recordUnsynced(false);
            if (!cut)
                break;
            // With weak sync settings losses are the expected result, so that branch only counts
            // them and raises no failure.
            if (expectClean) {
                judge(path, states, acknowledged,
                      pairName(pair) + ", power cut at I/O call " + std::to_string(n), tally);
            } else {
                const std::string state = faults::tableState(path);
                ++tally.trials;
                if ((acknowledged >= 1 && state == states.none) ||
                    (acknowledged >= 2 && state != states.both))
                    ++tally.lost;
            }
        }
    }
    return tally;
}

class PowerLossLoop : public CrashLoop {};

TEST_F(PowerLossLoop, CutAtEveryIoCallTheFileIsIntactAndHoldsEveryAcknowledgedChange)
{
    const Tally tally = powerLossLoop(path, nullptr, true);
    std::cout << "power-loss loop: " << tally.trials << " power cuts at every I/O call of "
              << pairs().size() << " pairs of commands, unsynced writes dropped, " << tally.corrupt
              << " corrupt, " << tally.torn << " torn, " << tally.lost
              << " lost acknowledged changes" << std::endl;
    EXPECT_GT(tally.trials, 0);
}

// The loop must be able to see the faults it exists for: no syncs at all, and
// a journal whose removal (the commit) is never synced to its folder.
TEST_F(PowerLossLoop, CatchesSyncSettingsThatLoseChanges)
{
    // Each setting must lose some acknowledged change; otherwise the loop could not tell a weak
    // setting from the program's own.
    for (const char* pragma : {"PRAGMA synchronous=OFF", "PRAGMA synchronous=FULL"}) {
        const Tally tally = powerLossLoop(path, pragma, false);
        std::cout << "power-loss loop with " << pragma << ": " << tally.lost << " of "
                  << tally.trials << " power cuts lose an acknowledged change (caught)"
                  << std::endl;
        EXPECT_GT(tally.lost, 0) << pragma;
    }
}

} // namespace
