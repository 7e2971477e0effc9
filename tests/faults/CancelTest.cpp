#include "Commands.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "FaultTrial.h"
#include "FaultVfs.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <iostream>

namespace {

using faults::FaultVfs;

// The connection of the trial now running, for a hook inside the engine's I/O.
db::EngineConnection* g_engine = nullptr;
bool g_cancelled = false;
int g_stopped = 0; // runs that failed as cancelled

// The command, with the connection noted once it is open.
faults::Command notingTheEngine(const faults::Command& command)
{
    return {command.name,
            [command](faults::Session& session) {
                if (command.prepare)
                    command.prepare(session);
                session.connection.Open();
                g_engine = session.connection.engine();
            },
            [command](faults::Session& session) {
                try {
                    command.run(session);
                } catch (const db::Error& e) {
                    g_stopped += e.kind() == db::ErrorKind::Cancelled;
                    throw;
                }
            }};
}

// Cancels the running statement, as the wait's Cancel or interrupt() does,
// just before the nth I/O call of the engine.
faults::Injection cancelAt(int nth)
{
    return {"cancel at I/O call #" + std::to_string(nth),
            [nth] {
                g_cancelled = false;
                FaultVfs::resetCounts();
                FaultVfs::setHook([nth](int count, faults::IoCall) {
                    if (count == nth && g_engine) {
                        g_engine->interrupt();
                        g_cancelled = true;
                    }
                });
            },
            [] {
                FaultVfs::setHook({});
                return g_cancelled;
            }};
}

class CancelLoop : public ::testing::Test {
protected:
    faults::FaultVfsScope vfs;
    testdata::TempDir dir{"computerdb-cancel"};
    std::string path = dir.file("computerdb.accdb");
};

// Every command and grid change, cancelled at each I/O call it makes: the file
// is as before or as after, never torn; success means saved, and a cancel that
// says nothing was saved is true of the file.
TEST_F(CancelLoop, ACancelAtEveryIoCallOfEveryChangeLosesNothingAndSaysNothingUntrue)
{
    faults::Tally tally;
    for (const faults::Command& plain : faults::changingCommands()) {
        const faults::Command command = notingTheEngine(plain);
        const faults::Expected expected = faults::expectedStates(plain, path);
        for (int n = 1;; ++n)
            if (!faults::trial(command, cancelAt(n), expected, path, tally))
                break;
    }
    g_engine = nullptr;
    std::cout << "cancel loop: " << tally.trials << " cancels at every I/O call of "
              << faults::changingCommands().size() << " changes (" << g_stopped
              << " stopped the change, the others came too late to), " << tally.corrupt
              << " corrupt, " << tally.torn << " torn, " << tally.lost << " lost, "
              << tally.leftOpen << " transactions left open, " << tally.unclear
              << " unclear messages, " << tally.untrue << " untrue \"nothing was saved\""
              << std::endl;
    EXPECT_GT(g_stopped, 0);
}

} // namespace
