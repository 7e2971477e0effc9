#include "FileCheckBench.h"

#include "CommandStatements.h"
#include "IntegrityCheck.h"
#include "Measure.h"
#include "ProductData.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "Workloads.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

namespace bench {

namespace {

// CLOCK_PROCESS_CPUTIME_ID counts the processor time of every thread of the process, so work done
// by a check on another thread is included. For example, tv_sec 2 and tv_nsec 500000000 give 2.5.
double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Opens the file and times command "14" on it, at once or once the check is done.
// Clears overlapped when the check was over before the change at once began.
double firstChange(const std::string& path, bool afterCheck, bool* overlapped = nullptr)
{
    db::TADOConnection connection;
    db::TADOQuery query(connection);
    connection.setConnectionString(std::string("Provider=") + db::TADOConnection::Provider +
                                   ";Data Source=" + path);
    connection.Open();
    if (afterCheck)
        connection.waitForIntegrityCheck();
    query.setSQL(commands::N14);
    // This flag is only ever cleared: the caller starts it at true, so one run that finds the
    // check already done marks the whole benchmark as not overlapped. Only ExecSQL is timed, not
    // the Open or the wait.
    if (overlapped != nullptr && connection.integrityCheckFinished())
        *overlapped = false;
    return secondsOf([&] { query.ExecSQL(); });
}

void firstChangeAfterOpen(benchmark::State& state)
{
    // Static, so the copy is made once per process even if the benchmark function runs again.
    static const std::string path = ProductData::scratchCopy(ProductData::LargeRows);
    // Once untimed: the first commit on the fresh copy writes all of the copy's
    // pages still in the page cache to the disk.
    firstChange(path, true);
    Samples samples;
    size_t iteration = 0;
    bool overlapped = true;
    for (auto _ : state) {
        double atOnce = 0;
        const auto runAtOnce = [&] {
            atOnce = firstChange(path, false, &overlapped);
            samples.add("at once", atOnce);
        };
        const auto runAfter = [&] { samples.add("after", firstChange(path, true)); };
        // Even iterations run the at-once change first and odd ones run the after-check change
        // first, so neither side always goes first.
        if (iteration++ % 2) {
            runAfter();
            runAtOnce();
        } else {
            runAtOnce();
            runAfter();
        }
        // The reported time is the at-once change alone; the ratio goes into the counters and the
        // summary.
        state.SetIterationTime(atOnce);
    }
    if (!overlapped) {
        // A change that met no running check measures nothing of the meeting.
        state.SkipWithError("the check was over before the change: the file is too small");
        addSummary({"first change right after Open, against the same once the file check is "
                    "done, 4,000,000 rows",
                    "command \"14\"", "not measured", "", "<= 1.1 x", verdict(false)});
        return;
    }
    const double ratio = samples.ratio("at once", "after");
    state.counters["at_once_ms"] = samples.median("at once") * 1e3;
    state.counters["after_ms"] = samples.median("after") * 1e3;
    state.counters["ratio"] = ratio;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.0f ms against %.0f ms", samples.median("at once") * 1e3,
                  samples.median("after") * 1e3);
    // The goal is met when the median per-iteration ratio is at most 1.1, for example 110 ms
    // against 100 ms.
    addSummary({"first change right after Open, against the same once the file check is done, "
                "4,000,000 rows",
                "command \"14\", " + std::string(detail), times(ratio), "", "<= 1.1 x",
                verdict(ratio <= 1.1)});
}

// Processor time of the whole check of the file, and of the one quick_check it replaces.
void checkProcessorTime(benchmark::State& state)
{
    const std::string path = ProductData::file(ProductData::FullRows);
    Samples samples;
    for (auto _ : state) {
        double start = processorSeconds();
        {
            // Kept in its own scope so that its destruction falls inside the span timed as ours.
            db::IntegrityCheck check(path, {});
            check.wait();
            if (check.failed())
                state.SkipWithError(check.failure().c_str());
        }
        const double ours = processorSeconds() - start;
        samples.add("ours", ours);
        start = processorSeconds();
        // The raw connection's open is timed together with the quick_check.
        RawConnection raw(path);
        rawExec(raw.handle(), "PRAGMA quick_check", nullptr);
        samples.add("quick_check", processorSeconds() - start);
        state.SetIterationTime(ours);
    }
    const double perMillion = samples.median("ours") * 1e3;
    state.counters["cpu_ms_per_1M_rows"] = perMillion;
    state.counters["quick_check_cpu_ms_per_1M_rows"] = samples.median("quick_check") * 1e3;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.0f ms (one quick_check: %.0f ms)", perMillion,
                  samples.median("quick_check") * 1e3);
    addSummary({"processor time of the file check per 1,000,000 rows", "sliced walk, nice 19",
                detail, "", "", ""});
}

} // namespace

void registerFileCheck()
{
    // UseManualTime makes the reported time the value passed to SetIterationTime; the iteration
    // counts are fixed.
    benchmark::RegisterBenchmark("FileCheck/first change after Open 4M", firstChangeAfterOpen)
        ->UseManualTime()
        ->Iterations(6)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FileCheck/processor time 1M", checkProcessorTime)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

} // namespace bench
