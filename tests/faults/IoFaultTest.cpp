#include "Commands.h"
#include "DbError.h"
#include "FaultTrial.h"
#include "FaultVfs.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>

namespace {

using faults::FaultVfs;
using faults::IoCall;

faults::Injection ioFault(const FaultVfs::Fault& fault)
{
    return {std::string(ioCallName(fault.call)) + " #" + std::to_string(fault.nth) +
                (fault.persistent ? " persistent" : " transient") +
                (fault.code == SQLITE_FULL ? " (disk full)" : "") +
                (fault.afterwards ? " after doing its work" : ""),
            [fault] { FaultVfs::arm(fault); },
            [] {
                FaultVfs::disarm();
                return FaultVfs::hit();
            }};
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
        bool afterwards;
    };
    // A call can also fail after it has done its work: a write that reached the
    // disk, a journal removed (the commit made), and then an error reported.
    const Kind kinds[] = {
        {IoCall::Read, 0, false}, {IoCall::Write, 0, false},    {IoCall::Write, SQLITE_FULL, false},
        {IoCall::Sync, 0, false}, {IoCall::Truncate, 0, false}, {IoCall::Delete, 0, false},
        {IoCall::Write, 0, true}, {IoCall::Sync, 0, true},      {IoCall::Truncate, 0, true},
        {IoCall::Delete, 0, true}};
    faults::Tally tally;
    for (const faults::Command& command : faults::changingCommands()) {
        const faults::Expected expected = faults::expectedStates(command, path);
        ASSERT_NE(expected.before, expected.after) << command.name;
        for (const Kind& kind : kinds)
            for (bool persistent : {false, true})
                for (int n = 1;; ++n)
                    if (!faults::trial(
                            command,
                            ioFault({kind.call, n, persistent, kind.code, kind.afterwards}),
                            expected, path, tally))
                        break;
    }
    std::cout << "io-fault loop: " << tally.trials << " faults injected at every I/O call of "
              << faults::changingCommands().size() << " commands, " << tally.corrupt << " corrupt, "
              << tally.torn << " torn, " << tally.lost << " lost, " << tally.silent << " silent, "
              << tally.leftOpen << " transactions left open, " << tally.unclear
              << " unclear messages, " << tally.untrue << " untrue \"nothing was saved\""
              << std::endl;
    EXPECT_GT(tally.trials, 0);
}

} // namespace
