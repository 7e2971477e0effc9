#include "Commands.h"
#include "DbError.h"
#include "FaultVfs.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>

namespace {

using faults::FaultVfs;
using faults::IoCall;

// What the trials of one loop found.
struct Tally {
    int trials = 0;
    int injected = 0;
    int corrupt = 0;
    int torn = 0;
    int lost = 0;
    int silent = 0;
    int leftOpen = 0;
    int unclear = 0;
    int stuck = 0;
};

struct Expected {
    std::string before;
    std::string after;
};

Expected expectedStates(const faults::Command& command, const std::string& path)
{
    faults::writeFile(path, faults::baselineBytes());
    Expected e;
    e.before = faults::tableState(path);
    {
        faults::Session session(path);
        if (command.prepare)
            command.prepare(session);
        command.run(session);
        faults::abandon(session);
    }
    e.after = faults::tableState(path);
    faults::removeDataFile(path);
    return e;
}

// One trial: a fresh file, the command under the fault, then the oracle.
// Returns whether the fault was hit.
bool trial(const faults::Command& command, const FaultVfs::Fault& fault, const Expected& expected,
           const std::string& path, Tally& tally)
{
    faults::writeFile(path, faults::baselineBytes());
    bool succeeded = false;
    bool hit = false;
    std::string message;
    bool followedUp = false;
    {
        faults::Session session(path);
        if (command.prepare)
            command.prepare(session);
        FaultVfs::arm(fault);
        try {
            command.run(session);
            succeeded = true;
        } catch (const db::Error& e) {
            message = e.what();
        }
        hit = FaultVfs::hit();
        FaultVfs::disarm();
        if (!hit) {
            faults::abandon(session);
            faults::removeDataFile(path);
            return false;
        }
        if (session.connection.Connected() && !sqlite3_get_autocommit(session.connection.handle()))
            ++tally.leftOpen;
        faults::abandon(session);
        // The fault is gone: the next change must be saved.
        try {
            faults::followUpChange(session);
            followedUp = true;
        } catch (const db::Error& e) {
            ++tally.stuck;
            ADD_FAILURE() << command.name << ": follow-up failed after " << ioCallName(fault.call)
                          << " #" << fault.nth << ": " << e.what();
        }
    }
    ++tally.trials;
    ++tally.injected;
    const std::string check = faults::integrity(path);
    const std::string state = faults::tableState(path);
    const std::string where = std::string(command.name) + ", " + ioCallName(fault.call) + " #" +
                              std::to_string(fault.nth) +
                              (fault.persistent ? " persistent" : " transient") +
                              (fault.code == SQLITE_FULL ? " (disk full)" : "");
    if (check != "ok") {
        ++tally.corrupt;
        ADD_FAILURE() << where << ": integrity_check says " << check;
    }
    if (state != expected.before && state != expected.after) {
        ++tally.torn;
        ADD_FAILURE() << where << ": the table is neither as before nor as after:\n" << state;
    }
    if (succeeded && state != expected.after) {
        ++tally.lost;
        ADD_FAILURE() << where << ": reported saved, but the change is not in the file";
    }
    if (followedUp && !faults::hasFollowUp(path)) {
        ++tally.silent;
        ADD_FAILURE() << where
                      << ": the follow-up change was reported saved and is not in the file";
    }
    if (!succeeded && !faults::namesTheFailure(message)) {
        ++tally.unclear;
        ADD_FAILURE() << where << ": the message does not say what went wrong: " << message;
    }
    faults::removeDataFile(path);
    return true;
}

class IoFaultLoop : public ::testing::Test {
protected:
    faults::FaultVfsScope vfs;
    testdata::TempDir dir{"computerdb-iofault"};
    std::string path = dir.file("computerdb.accdb");
};

// Every command and a grid post, with the nth call of each kind failed for
// every n the command reaches, once and for good.
TEST_F(IoFaultLoop, EveryIoCallOfEveryChangeCanFailWithoutLoss)
{
    struct Kind {
        IoCall call;
        int code;
    };
    const Kind kinds[] = {{IoCall::Read, 0}, {IoCall::Write, 0},    {IoCall::Write, SQLITE_FULL},
                          {IoCall::Sync, 0}, {IoCall::Truncate, 0}, {IoCall::Delete, 0}};
    Tally tally;
    for (const faults::Command& command : faults::changingCommands()) {
        const Expected expected = expectedStates(command, path);
        ASSERT_NE(expected.before, expected.after) << command.name;
        for (const Kind& kind : kinds)
            for (bool persistent : {false, true})
                for (int n = 1;; ++n)
                    if (!trial(command, {kind.call, n, persistent, kind.code}, expected, path,
                               tally))
                        break;
    }
    std::cout << "io-fault loop: " << tally.injected << " faults injected at every I/O call of "
              << faults::changingCommands().size() << " commands, " << tally.corrupt << " corrupt, "
              << tally.torn << " torn, " << tally.lost << " lost, " << tally.silent << " silent, "
              << tally.leftOpen << " transactions left open, " << tally.unclear
              << " unclear messages" << std::endl;
    EXPECT_GT(tally.injected, 0);
}

} // namespace
