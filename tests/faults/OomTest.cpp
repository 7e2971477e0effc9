#include "Commands.h"
#include "FaultTrial.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>

namespace {

// SQLite's allocator, wrapped so that the nth allocation (and, persistent,
// every later one) fails.  It must be installed before SQLite initialises,
// so this test program has a main of its own.
struct FailingMalloc {
    sqlite3_mem_methods real{};
    bool armed = false;
    bool persistent = false;
    int nth = 0;
    int count = 0;
    bool hit = false;

    bool fails()
    {
        if (!armed)
            return false;
        ++count;
        if (count == nth || (persistent && count > nth)) {
            hit = true;
            return true;
        }
        return false;
    }
};

FailingMalloc& allocator()
{
    static FailingMalloc m;
    return m;
}

void* failingMalloc(int size)
{
    return allocator().fails() ? nullptr : allocator().real.xMalloc(size);
}

void* failingRealloc(void* old, int size)
{
    return allocator().fails() ? nullptr : allocator().real.xRealloc(old, size);
}

void installFailingMalloc()
{
    FailingMalloc& m = allocator();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &m.real);
    sqlite3_mem_methods wrapped = m.real;
    wrapped.xMalloc = failingMalloc;
    wrapped.xRealloc = failingRealloc;
    sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped);
}

faults::Injection outOfMemory(int nth, bool persistent)
{
    return {"allocation #" + std::to_string(nth) + (persistent ? " persistent" : " transient"),
            [nth, persistent] {
                FailingMalloc& m = allocator();
                m.nth = nth;
                m.persistent = persistent;
                m.count = 0;
                m.hit = false;
                m.armed = true;
            },
            [] {
                allocator().armed = false;
                return allocator().hit;
            }};
}

TEST(OutOfMemoryLoop, EveryAllocationOfEveryChangeCanFailWithoutLoss)
{
    testdata::TempDir dir("computerdb-oom");
    const std::string path = dir.file("computerdb.accdb");
    faults::Tally tally;
    for (const faults::Command& command : faults::changingCommands()) {
        const faults::Expected expected = faults::expectedStates(command, path);
        for (bool persistent : {false, true})
            for (int n = 1;; ++n)
                if (!faults::trial(command, outOfMemory(n, persistent), expected, path, tally))
                    break;
    }
    std::cout << "out-of-memory loop: " << tally.trials
              << " allocation failures injected at every allocation of "
              << faults::changingCommands().size() << " commands, " << tally.corrupt << " corrupt, "
              << tally.torn << " torn, " << tally.lost << " lost, " << tally.silent << " silent, "
              << tally.leftOpen << " transactions left open, " << tally.unclear
              << " unclear messages" << std::endl;
    EXPECT_GT(tally.trials, 0);
}

// The ROLLBACK after a failed post had to be compiled first, which under
// persistent out-of-memory failed too and left the post's transaction open.
TEST(OutOfMemoryLoop, GridPostUnderPersistentOutOfMemoryLeavesNoTransactionOpen)
{
    testdata::TempDir dir("computerdb-oom");
    const std::string path = dir.file("computerdb.accdb");
    const faults::Command& post = faults::changingCommands().back();
    const faults::Expected expected = faults::expectedStates(post, path);
    faults::Tally tally;
    for (int n = 1; faults::trial(post, outOfMemory(n, true), expected, path, tally); ++n) {
    }
    EXPECT_GT(tally.trials, 0);
    EXPECT_EQ(tally.leftOpen, 0);
}

} // namespace

int main(int argc, char** argv)
{
    installFailingMalloc();
    if (sqlite3_initialize() != SQLITE_OK)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
