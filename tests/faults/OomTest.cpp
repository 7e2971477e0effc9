#include "Commands.h"
#include "FaultTrial.h"
#include "RowStore.h"
#include "SlabPool.h"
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

// The program's own heap: operator new, which every other form of new and
// every standard container goes through, fails the same way.
FailingMalloc& heap()
{
    static FailingMalloc m;
    return m;
}

} // namespace

// The replacements pair malloc with free on purpose; GCC sees only new and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (heap().fails())
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// Replaced too: a sanitizer's runtime serves new[] itself, not through operator new.
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

void arm(FailingMalloc& m, int nth, bool persistent)
{
    m.nth = nth;
    m.persistent = persistent;
    m.count = 0;
    m.hit = false;
    m.armed = true;
}

// Disarms; returns whether the armed allocation failed.
bool disarm(FailingMalloc& m)
{
    m.armed = false;
    return m.hit;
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

faults::Injection heapExhausted(int nth, bool persistent)
{
    return {"heap allocation #" + std::to_string(nth) + (persistent ? " persistent" : " transient"),
            [nth, persistent] { arm(heap(), nth, persistent); }, [] { return disarm(heap()); }};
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

// A listing read under out-of-memory, of SQLite's allocator or the program's
// own heap, once or for good, armed before Open: every row the row set counts
// is the listing's own row, fully written, whatever the recycled slabs held
// before.  Under AddressSanitizer a half-written row is also a use after free.
TEST(OutOfMemoryLoop, ARowCountsOnlyOnceFullyRead)
{
    testdata::TempDir dir("computerdb-oom");
    const std::string path = dir.file("computerdb.accdb");
    testdata::makeDataFile(path, testdata::ManyRows);
    const char* listing = "SELECT item, code, price, warranty FROM tblProducts";
    auto shown = [](const db::RowSet& rows) {
        std::vector<std::vector<db::Value>> values;
        for (size_t r = 0; r < rows.rowCount(); ++r) {
            values.emplace_back();
            for (int c = 0; c < rows.columnCount(); ++c)
                values.back().push_back(rows.value(r, c));
        }
        return values;
    };
    std::vector<std::vector<db::Value>> expected;
    {
        faults::Session session(path);
        session.query.setSQL(listing);
        session.query.Open();
        session.query.rowSet()->fetchAll();
        expected = shown(*session.query.rowSet());
    }
    ASSERT_EQ(expected.size(), size_t{testdata::ManyRowsCount});

    struct Heap {
        const char* name;
        FailingMalloc& (*allocator)();
    };
    for (const Heap& h : {Heap{"operator new", &heap}, Heap{"SQLite's allocator", &allocator}}) {
        int trials = 0;
        int partial = 0;
        for (const bool persistent : {false, true}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(h.name) + " #" + std::to_string(n) +
                             (persistent ? " persistent" : ""));
                faults::Session session(path);
                session.query.setSQL(listing);
                int failures = 0;
                arm(h.allocator(), n, persistent);
                try {
                    session.query.Open();
                } catch (const std::exception&) {
                    ++failures;
                }
                for (int again = 0; again < 2 && session.query.rowSet(); ++again) {
                    try {
                        session.query.rowSet()->fetchAll();
                    } catch (const std::exception&) {
                        ++failures;
                    }
                }
                if (!disarm(h.allocator()))
                    break;
                ++trials;
                EXPECT_LE(failures, 1);
                if (!session.query.rowSet())
                    continue;
                const auto rows = shown(*session.query.rowSet());
                partial += rows.size() < expected.size();
                ASSERT_LE(rows.size(), expected.size());
                for (size_t r = 0; r < rows.size(); ++r)
                    ASSERT_EQ(rows[r], expected[r]) << "row " << r << " of " << rows.size();
            }
        }
        std::cout << "out-of-memory while reading: " << trials << " failures of " << h.name
                  << " injected, " << partial << " listings cut short" << std::endl;
        EXPECT_GT(partial, 0) << h.name;
    }
}

// Rows written by an insert or a replace, with every allocation they make
// failed in turn: the store holds the row fully, or as it was.  The first
// value is larger than a slab's room, so it takes a block of its own.
TEST(OutOfMemoryLoop, AnInsertedOrReplacedRowIsWrittenWholeOrNotAtAll)
{
    const std::vector<db::Value> before{std::string("old"), std::int64_t{1}};
    const std::vector<db::Value> after{std::string(db::SlabPool::SlabSize, 'n'),
                                       std::string(100, 'm')};
    struct Step {
        const char* name;
        void (*run)(db::RowStore&, const std::vector<db::Value>&);
    };
    const Step steps[] = {
        {"insert", [](db::RowStore& s, const std::vector<db::Value>& v) { s.insert(1, v); }},
        {"replace", [](db::RowStore& s, const std::vector<db::Value>& v) { s.replace(1, v); }},
    };
    for (const Step& step : steps) {
        int trials = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(step.name) + ", allocation #" + std::to_string(n));
            db::SlabPool::trim();
            db::RowStore store(2);
            for (int r = 0; r < 3; ++r)
                store.insert(store.rowCount(), before);
            arm(heap(), n, false);
            bool failed = false;
            try {
                step.run(store, after);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            if (!disarm(heap()))
                break;
            ++trials;
            EXPECT_TRUE(failed);
            ASSERT_EQ(store.rowCount(), 3u);
            for (size_t r = 0; r < 3; ++r)
                EXPECT_EQ(store.row(r), before) << "row " << r;
        }
        EXPECT_GT(trials, 1) << step.name;
    }
}

// A new row posted from the grid under out-of-memory of the program's heap:
// once it is in the file it is no longer pending, so finishing the post
// afterwards never adds it a second time.
TEST(OutOfMemoryLoop, AGridInsertIsSavedExactlyOnce)
{
    testdata::TempDir dir("computerdb-oom");
    const std::string path = dir.file("computerdb.accdb");
    const std::string longItem(db::SlabPool::SlabSize, 'i');
    int trials = 0;
    int savedButFailed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation #" + std::to_string(n));
        faults::writeFile(path, faults::baselineBytes());
        bool hit = false;
        {
            faults::Session session(path);
            session.query.setSQL("SELECT code, category, item FROM tblProducts");
            session.query.Open();
            db::RowSet& rows = *session.query.rowSet();
            rows.Insert(rows.rowCount());
            rows.setField(0, std::string("NEW"));
            rows.setField(1, std::string("TAB"));
            rows.setField(2, longItem);
            bool failed = false;
            arm(heap(), n, false);
            try {
                rows.Post();
            } catch (const std::exception&) {
                failed = true;
            }
            hit = disarm(heap());
            const bool saved =
                testdata::queryRows(path, "SELECT count(*) FROM tblProducts WHERE code = 'NEW'") ==
                "1\n";
            savedButFailed += saved && failed;
            if (saved) {
                EXPECT_EQ(rows.State(), db::TDataSetState::dsBrowse);
            }
            rows.CheckBrowseMode();
        }
        EXPECT_EQ(testdata::queryRows(path, "SELECT count(*) FROM tblProducts WHERE code = 'NEW'"),
                  "1\n");
        faults::removeDataFile(path);
        if (!hit)
            break;
        ++trials;
    }
    std::cout << "out-of-memory in a grid insert: " << trials << " failures injected, "
              << savedButFailed << " saved before the failure" << std::endl;
    EXPECT_GT(savedButFailed, 0);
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
