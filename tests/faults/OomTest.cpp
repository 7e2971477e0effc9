#include "Commands.h"
#include "FaultTrial.h"
#include "TestData.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <new>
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

// The program's own heap: operator new, replaced for this test program, fails
// the same way while armed, with the std::bad_alloc the language gives.
FailingMalloc& heap()
{
    static FailingMalloc m;
    return m;
}

faults::Injection heapExhausted(int nth, bool persistent)
{
    return {"heap allocation #" + std::to_string(nth) + (persistent ? " persistent" : " transient"),
            [nth, persistent] {
                FailingMalloc& m = heap();
                m.nth = nth;
                m.persistent = persistent;
                m.count = 0;
                m.hit = false;
                m.armed = true;
            },
            [] {
                heap().armed = false;
                return heap().hit;
            }};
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
    using Fault = faults::Injection (*)(int, bool);
    const std::pair<const char*, Fault> allocators[] = {{"SQLite's allocator", outOfMemory},
                                                        {"the program's heap", heapExhausted}};
    for (const auto& [allocator, fault] : allocators) {
        faults::Tally tally;
        for (const faults::Command& command : faults::changingCommands()) {
            const faults::Expected expected = faults::expectedStates(command, path);
            int injected = 0;
            for (bool persistent : {false, true})
                for (int n = 1; faults::trial(command, fault(n, persistent), expected, path, tally);
                     ++n)
                    ++injected;
            EXPECT_GT(injected, 0) << command.name << ", " << allocator;
        }
        std::cout << "out-of-memory loop, " << allocator << ": " << tally.trials
                  << " allocation failures injected at every allocation of "
                  << faults::changingCommands().size() << " commands, " << tally.corrupt
                  << " corrupt, " << tally.torn << " torn, " << tally.lost << " lost, "
                  << tally.silent << " silent, " << tally.leftOpen << " transactions left open, "
                  << tally.unclear << " unclear messages, " << tally.untrue
                  << " untrue \"nothing was saved\"" << std::endl;
    }
}

// The ROLLBACK after a failed post had to be compiled first, which under
// persistent out-of-memory failed too and left the post's transaction open.
TEST(OutOfMemoryLoop, GridPostUnderPersistentOutOfMemoryLeavesNoTransactionOpen)
{
    testdata::TempDir dir("computerdb-oom");
    const std::string path = dir.file("computerdb.accdb");
    const auto& commands = faults::changingCommands();
    const faults::Command& post =
        *std::find_if(commands.begin(), commands.end(),
                      [](const auto& c) { return std::string(c.name) == "grid post"; });
    const faults::Expected expected = faults::expectedStates(post, path);
    faults::Tally tally;
    for (int n = 1; faults::trial(post, outOfMemory(n, true), expected, path, tally); ++n) {
    }
    EXPECT_GT(tally.trials, 0);
    EXPECT_EQ(tally.leftOpen, 0);
}

} // namespace

// The replacements keep to malloc and free; GCC cannot tell they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (heap().fails())
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

#pragma GCC diagnostic pop

int main(int argc, char** argv)
{
    installFailingMalloc();
    if (sqlite3_initialize() != SQLITE_OK)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
