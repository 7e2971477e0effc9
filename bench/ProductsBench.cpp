// Our data path against the raw SQLite loop and QSqlQueryModel, on generated
// tables of a million products (four and ten million where a case says so).
// Every contender of a benchmark runs inside the same iteration, in
// alternating order, and figures are ratios to the raw loop measured there;
// the summary at the end lists them against their goals.

#include "CommandStatements.h"
#include "FileCheckBench.h"
#include "Measure.h"
#include "ProductData.h"
#include "Workloads.h"

#include "DataSetModel.h"
#include "RowSet.h"
#include "SlabPool.h"
#include "Statement.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TDBGrid.h"
#include "TDataSource.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPixmap>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <map>
#include <new>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that posix_spawn in launchProbe can pass this process's own environment on to
// the probe, QT_QPA_PLATFORM included.
extern char** environ;

// Bytes held through operator new, to find the peak while a result arrives.
namespace {
// Running total of usable bytes in blocks that are held through the replaced global operator new.
// It rises in counted and falls in operator delete by malloc_usable_size, so it counts blocks as
// malloc rounded them, not the sizes that were asked for.
std::atomic<long long> g_newBytes{0};
// Highest value g_newBytes has reached. memory() sets it to the current total just before a fetch,
// so afterwards it holds the peak of that fetch alone.
std::atomic<long long> g_newPeak{0};

// Throws bad_alloc on a null block, as operator new must, then adds the block's usable size. The
// compare-exchange loop raises the peak only upward: on failure it reloads `peak`, and it stops
// once our total is stored or another thread has stored a higher one. For example, with peak 100
// and now 150 it stores 150; with a stored peak of 200 it leaves that in place.
void* counted(void* block)
{
    if (!block)
        throw std::bad_alloc();
    const long long now = g_newBytes += static_cast<long long>(malloc_usable_size(block));
    long long peak = g_newPeak.load(std::memory_order_relaxed);
    while (now > peak && !g_newPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return block;
}
} // namespace

// A request for zero bytes is turned into one byte, so every call gets its own non-null block and
// a failed malloc becomes bad_alloc in counted.
void* operator new(std::size_t size)
{
    return counted(std::malloc(size ? size : 1));
}
void* operator new[](std::size_t size)
{
    return counted(std::malloc(size ? size : 1));
}
// Subtracts the same malloc_usable_size that counted added, so each new/delete pair leaves
// g_newBytes where it was. A null block is skipped, as delete of null must do nothing.
void operator delete(void* block) noexcept
{
    if (block)
        g_newBytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}
// The array and sized forms all forward here, so every freed block is subtracted exactly once. The
// size argument is ignored because the usable size is read from the block itself.
void operator delete[](void* block) noexcept
{
    operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace bench {
namespace {

// Keeps one path per row count in a function-local map, so each data file is made or found by
// ProductData::file only once per process. The returned reference stays valid because std::map
// never moves its nodes.
const std::string& dataFile(size_t rows)
{
    static std::map<size_t, std::string> paths;
    auto found = paths.find(rows);
    if (found == paths.end())
        found = paths.emplace(rows, ProductData::file(rows)).first;
    return found->second;
}

const std::string& fullFile()
{
    return dataFile(ProductData::FullRows);
}

// "1,000,000 rows"
std::string rowsText(size_t rows)
{
    // Appended digit by digit: GCC 12 warns (-Wrestrict) about inserting into the string.
    const std::string digits = std::to_string(rows);
    // Digits are copied one at a time, with a comma before each digit that has a multiple of three
    // digits after it. For 1000000 (seven digits), (7 - i) % 3 is 0 at i = 1 and i = 4, which
    // gives "1,000,000".
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text + " rows";
}

// Made on first use and then shared by command13, gridPost and postEveryListing. Changes that one
// of them writes are still in the file for those that run after it.
const std::string& scratchFile()
{
    static const std::string path = ProductData::scratchCopy(ProductData::FullRows);
    return path;
}

// Bytes that malloc has handed out: uordblks covers chunks in the arena, and hblkhd covers blocks
// mapped on their own. Since main sets the mmap threshold, large slabs are counted in hblkhd.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double ms(double seconds)
{
    return seconds * 1e3;
}

// Contenders alternate their order from one iteration to the next so that
// none always runs on caches the one before it warmed.
template <size_t N> void inTurn(size_t iteration, const std::array<std::function<void()>, N>& work)
{
    // On even iterations the contenders run 0..N-1, and on odd ones N-1..0. With N = 3 that is
    // 0,1,2 and then 2,1,0.
    for (size_t i = 0; i < N; ++i)
        work[iteration % 2 ? N - 1 - i : i]();
}

// ---- first rows ----------------------------------------------------------

// The stock Qt contender is left out at the largest scale, where it would
// only add minutes and gigabytes.
bool withQt(size_t rows)
{
    // True for the small and the million-row files only. At ten million rows the Qt contender is
    // neither timed nor reported.
    return rows <= ProductData::FullRows;
}

// The million-row label is left as it stands; any other size gets its count appended, e.g. "full
// fetch, cold, 10,000,000 rows".
std::string scaled(const char* measure, size_t rows)
{
    return rows == ProductData::FullRows ? std::string(measure)
                                         : std::string(measure) + ", " + rowsText(rows);
}

// Five contenders share each iteration: raw 50 rows, raw first-fetch rows, our Open, our row set
// of 50 rows and Qt's model. Only our Open time is handed to Google Benchmark as the iteration
// time, while the ratios come from the samples of every contender.
void firstRows(benchmark::State& state, const Listing& listing, size_t rowsInFile)
{
    const std::string& file = dataFile(rowsInFile);
    RawConnection raw(file);
    OurConnection ours(file);
    QtConnection qt(file);
    Samples samples;
    size_t iteration = 0;
    // One untimed run of each contender comes first, so that reading the schema does not fall into
    // the first sample.
    rawRead(raw.handle(), listing, 50); // the schema is read once per connection
    ourOpen(*ours.query, listing);
    qt.open(listing);
    for (auto _ : state) {
        // Lives until the end of the iteration, so the previous Qt model is destroyed there,
        // outside every timed call.
        std::unique_ptr<QSqlQueryModel> model;
        double oursTime = 0;
        inTurn<5>(
            iteration++,
            {[&] { samples.add("raw", secondsOf([&] { rawRead(raw.handle(), listing, 50); })); },
             [&] {
                 samples.add("rawFirstFetch", secondsOf([&] {
                                 rawRead(raw.handle(), listing, db::TADOQuery::FirstFetch);
                             }));
             },
             [&] {
                 oursTime = secondsOf([&] { ourOpen(*ours.query, listing); });
                 samples.add("ours", oursTime);
                 // An open result holds the file's read lock, which would spare
                 // the other contenders the cost of taking it.
                 ours.query->Close();
             },
             [&] {
                 samples.add("rowset", secondsOf([&] {
                                 ourRowSet(*ours.connection->engine(), listing, 50);
                             }));
             },
             [&] {
                 model.reset();
                 if (withQt(rowsInFile))
                     samples.add("qt", secondsOf([&] { model = qt.open(listing); }));
             }});
        // The benchmarks are registered with manual time, so this value, not wall time, is what
        // the benchmark's own timing reports.
        state.SetIterationTime(oursTime);
    }
    const double ratio = samples.ratio("ours", "raw");
    // Zero when Qt was left out; the summary's Qt column is then left empty rather than showing
    // that zero.
    const double qtRatio = withQt(rowsInFile) ? samples.ratio("qt", "raw") : 0;
    state.counters["raw_us"] = samples.median("raw") * 1e6;
    state.counters["ratio"] = ratio;
    state.counters["rowset50_ratio"] = samples.ratio("rowset", "raw");
    // Open reads its first fetch, not 50 rows: the same work for both.
    state.counters["ratio_same_rows"] = samples.ratio("ours", "rawFirstFetch");
    state.counters["qt_ratio"] = qtRatio;
    // A summary row holds the measure, the listing, our figure, Qt's figure, the goal and the
    // verdict, here ours at most 1.25 times the raw loop.
    addSummary({scaled("first 50 rows in the store", rowsInFile), listing.name, times(ratio),
                withQt(rowsInFile) ? times(qtRatio) : "", "<= 1.25 x", verdict(ratio <= 1.25)});
    addSummary({"  (row set alone, exactly 50 rows)", listing.name,
                times(samples.ratio("rowset", "raw")), "", "", ""});
    addSummary({"  (Open against raw " + std::to_string(db::TADOQuery::FirstFetch) + " rows)",
                listing.name, times(samples.ratio("ours", "rawFirstFetch")), "", "", ""});
}

// ---- full fetch ------------------------------------------------------------

void fullFetch(benchmark::State& state, const Listing& listing, size_t rowsInFile)
{
    // Four contenders per iteration: the raw loop over the whole result, our run on recycled
    // memory, our run after the pool is trimmed, and Qt's model fetched to the end.
    const std::string& file = dataFile(rowsInFile);
    RawConnection raw(file);
    OurConnection ours(file);
    QtConnection qt(file);
    Samples samples;
    size_t rows = 0;
    // One complete run of ours: Open, fetch every row, and record the count for the "rows"
    // counter.
    auto ourRun = [&] {
        ourOpen(*ours.query, listing);
        ours.query->rowSet()->fetchAll();
        rows = ours.query->rowSet()->rowCount();
    };
    ourRun(); // leaves a result whose memory the first recycled run takes over
    size_t iteration = 0;
    for (auto _ : state) {
        double oursTime = 0;
        inTurn<4>(iteration++,
                  {[&] { samples.add("raw", secondsOf([&] { rawRead(raw.handle(), listing); })); },
                   [&] {
                       // Close is timed as a sample of its own, so the recycled figure holds only
                       // Open plus the fetch that reuses what Close released.
                       samples.add("close", secondsOf([&] { ours.query->Close(); }));
                       oursTime = secondsOf(ourRun);
                       samples.add("recycled", oursTime);
                   },
                   [&] {
                       // Trimming the pool after Close makes this run take every slab afresh.
                       // Together with the fixed mmap threshold set in main, that means fresh
                       // pages.
                       ours.query->Close();
                       db::SlabPool::trim();
                       samples.add("cold", secondsOf(ourRun));
                   },
                   [&] {
                       // Skipped at ten million rows; no "qt" samples are added, and qtRatio below
                       // stays 0.
                       if (!withQt(rowsInFile))
                           return;
                       // Local to this contender, so the model and its rows are freed as the
                       // lambda ends, after the timed call.
                       std::unique_ptr<QSqlQueryModel> model;
                       samples.add("qt", secondsOf([&] {
                                       model = qt.open(listing);
                                       qtFetchAll(*model);
                                   }));
                   }});
        // Reports the recycled run, the main figure this benchmark is judged on.
        state.SetIterationTime(oursTime);
    }
    const double recycled = samples.ratio("recycled", "raw");
    const double cold = samples.ratio("cold", "raw");
    const double qtRatio = withQt(rowsInFile) ? samples.ratio("qt", "raw") : 0;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["raw_ms"] = ms(samples.median("raw"));
    state.counters["ratio_recycled"] = recycled;
    state.counters["ratio_cold"] = cold;
    state.counters["qt_ratio"] = qtRatio;
    state.counters["close_ms"] = ms(samples.median("close"));
    addSummary({scaled("full fetch, recycled memory", rowsInFile), listing.name, times(recycled),
                withQt(rowsInFile) ? times(qtRatio) : "", "<= 1.3 x", verdict(recycled <= 1.3)});
    addSummary({scaled("full fetch, cold", rowsInFile), listing.name, times(cold), "", "<= 1.8 x",
                verdict(cold <= 1.8)});
}

// ---- first painted screen ---------------------------------------------------

// A model that only hands out values copied beforehand: the cost of painting
// with no data access behind it.
class MemoryModel : public QAbstractTableModel {
public:
    // The roles a view may ask of a cell. copyFrom stores one value per role for each kept cell,
    // and data() finds a role by its position here; any other role gives an empty value.
    static constexpr std::array<int, 8> Roles{
        Qt::DisplayRole,    Qt::TextAlignmentRole, Qt::ForegroundRole, Qt::FontRole,
        Qt::BackgroundRole, Qt::DecorationRole,    Qt::CheckStateRole, Qt::ToolTipRole};

    // Copies values for at most keptRows rows but reports the source's full row and column counts,
    // so the view scrolls as it would over the real model. With 1,000,000 source rows and keptRows
    // 200, m_rows is 1,000,000, m_kept is 200 and m_cells holds 200 × columns × 8 values.
    void copyFrom(const QAbstractItemModel& source, int keptRows)
    {
        beginResetModel();
        m_rows = source.rowCount();
        m_columns = source.columnCount();
        m_kept = std::min(keptRows, m_rows);
        m_cells.clear();
        for (int r = 0; r < m_kept; ++r)
            for (int c = 0; c < m_columns; ++c)
                for (int role : Roles)
                    m_cells.push_back(source.index(r, c).data(role));
        // Every cell reports the first cell's flags; an empty source gives NoItemFlags.
        m_flags = m_rows ? source.flags(source.index(0, 0)) : Qt::NoItemFlags;
        m_horizontal.clear();
        for (int c = 0; c < m_columns; ++c)
            m_horizontal.push_back(source.headerData(c, Qt::Horizontal));
        m_vertical.clear();
        for (int r = 0; r < m_kept; ++r)
            m_vertical.push_back(source.headerData(r, Qt::Vertical));
        endResetModel();
    }
    // Signals a reset without changing any data, so the view drops what it laid out and the next
    // grab starts from a freshly reset model.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_columns;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Rows past the copied ones answer with an empty value rather than reading beyond m_cells.
        if (index.row() >= m_kept)
            return {};
        const auto slot = std::find(Roles.begin(), Roles.end(), role);
        if (slot == Roles.end())
            return {};
        // Cells are stored row by row, then column, then role. With 3 columns, row 2, column 1 and
        // FontRole (slot 3), the index is (2 × 3 + 1) × 8 + 3 = 59.
        return m_cells[static_cast<size_t>((index.row() * m_columns + index.column()) *
                                               static_cast<int>(Roles.size()) +
                                           (slot - Roles.begin()))];
    }
    // Only display text is copied for headers; every other role returns empty, as do sections past
    // the copied columns or rows.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal)
            return section < m_columns ? m_horizontal[static_cast<size_t>(section)] : QVariant();
        return section < m_kept ? m_vertical[static_cast<size_t>(section)] : QVariant();
    }
    // One set of flags for every index, taken from the source's first cell in copyFrom.
    Qt::ItemFlags flags(const QModelIndex&) const override { return m_flags; }

private:
    // Row count of the source, which can be larger than m_kept, the number of rows whose values
    // were copied.
    int m_rows = 0;
    int m_columns = 0;
    int m_kept = 0;
    // Values for the kept rows, laid out as data() reads them: row, column, then role.
    std::vector<QVariant> m_cells;
    std::vector<QVariant> m_horizontal;
    std::vector<QVariant> m_vertical;
    // Left at its default, no flags, until copyFrom sets it.
    Qt::ItemFlags m_flags;
};

// Set up as the program's grid is: fixed row height, no word wrap.
void setUpView(QTableView& view)
{
    // Every view measured here is set up the same way, so paints can be compared. Rows are one
    // font line plus six pixels high, and a fixed resize mode keeps the header from measuring rows
    // to fit them.
    view.resize(800, 600);
    view.setWordWrap(false);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view.show();
}

// Three views are compared: ours on a DataSetModel fed through a TDataSource from our query, one
// on MemoryModel, and one that gets a new QSqlQueryModel each time. The ratios compare our paint
// with the in-memory paint, and open-plus-paint with the raw read plus the in-memory paint.
void firstPaint(benchmark::State& state, const Listing& listing)
{
    RawConnection raw(fullFile());
    OurConnection ours(fullFile());
    QtConnection qt(fullFile());
    ui::TDataSource source;
    source.setDataSet(ours.query.get());
    ui::DataSetModel model;
    model.setDataSource(&source);
    MemoryModel memory;
    QTableView ourView, memoryView, qtView;
    ourView.setModel(&model);
    memoryView.setModel(&memory);
    setUpView(ourView);
    setUpView(memoryView);
    setUpView(qtView);
    ourOpen(*ours.query, listing);
    // Copied after Open, so the in-memory model holds the same first 200 rows our view shows.
    memory.copyFrom(model, 200);
    // Untimed first grabs, so the first sample is not also the first paint.
    ourView.grab();
    memoryView.grab();

    Samples samples;
    size_t iteration = 0;
    for (auto _ : state) {
        std::unique_ptr<QSqlQueryModel> qtModel;
        double paintTime = 0;
        inTurn<5>(
            iteration++,
            {[&] {
                 paintTime = secondsOf([&] { ourView.grab(); });
                 samples.add("paint", paintTime);
             },
             [&] {
                 // Each timed in-memory paint starts from a model reset, not from the layout of
                 // the previous grab.
                 memory.reset();
                 samples.add("memoryPaint", secondsOf([&] { memoryView.grab(); }));
             },
             [&] {
                 // Close stays outside the timer; the sample covers Open followed by painting the
                 // first screen.
                 ours.query->Close();
                 samples.add("openPaint", secondsOf([&] {
                                 ourOpen(*ours.query, listing);
                                 ourView.grab();
                             }));
             },
             [&] { samples.add("raw", secondsOf([&] { rawRead(raw.handle(), listing, 50); })); },
             [&] {
                 // The view is detached before the previous model is destroyed, so it never holds
                 // a model that is gone. Both steps are untimed.
                 qtView.setModel(nullptr);
                 qtModel.reset();
                 samples.add("qtOpenPaint", secondsOf([&] {
                                 qtModel = qt.open(listing);
                                 qtView.setModel(qtModel.get());
                                 qtView.grab();
                             }));
             }});
        // Our paint alone is the iteration time; the other contenders appear only in the counters
        // and the summary.
        state.SetIterationTime(paintTime);
    }
    qtView.setModel(nullptr);
    const double paint = samples.ratio("paint", "memoryPaint");
    // Set against the sum of the two medians: reading 50 rows with no painting, plus painting with
    // no data access.
    const double openPaint = samples.ratioToSum("openPaint", {"raw", "memoryPaint"});
    const double qtOpenPaint = samples.ratioToSum("qtOpenPaint", {"raw", "memoryPaint"});
    state.counters["memory_paint_ms"] = ms(samples.median("memoryPaint"));
    state.counters["paint_ratio"] = paint;
    state.counters["open_paint_ms"] = ms(samples.median("openPaint"));
    state.counters["open_paint_ratio"] = openPaint;
    state.counters["qt_open_paint_ratio"] = qtOpenPaint;
    addSummary({"first screen painted, against an in-memory model", listing.name, times(paint), "",
                "<= 1.15 x", verdict(paint <= 1.15)});
    addSummary({"  open + paint, against raw 50 rows + in-memory paint", listing.name,
                times(openPaint), times(qtOpenPaint), "", ""});
}

// ---- memory ------------------------------------------------------------------

const Listing AllItems{"item,price (all)", "SELECT item, price FROM tblProducts",
                       "SELECT item, price FROM tblProducts", nullptr, nullptr};

// Measures bytes per row for one full fetch in three ways: heap growth for ours alone, the same
// with the real grid showing every row, and heap growth for Qt's model. It also records the peak
// during the fetch over what is still held at its end.
void memory(benchmark::State& state, size_t rowsInFile)
{
    const std::string& file = dataFile(rowsInFile);
    OurConnection ours(file);
    QtConnection qt(file);
    ourOpen(*ours.query, AllItems); // reads the schema and fills the page cache first
    ours.query->Close();
    double ourBytes = 0, peakOverFinal = 0, qtBytes = 0, withGridBytes = 0;
    size_t rows = 0;
    for (auto _ : state) {
        // Close the result, empty the pool and hand freed memory back with malloc_trim, so
        // heapBefore starts from a low, settled heap.
        ours.query->Close();
        db::SlabPool::trim();
        malloc_trim(0);
        const size_t heapBefore = heapInUse();
        const long long newBefore = g_newBytes;
        // From here g_newPeak records only what this fetch adds on top of the current total.
        g_newPeak = newBefore;
        sqlite3_int64 sqliteBefore = 0, sqliteHigh = 0;
        // The last argument 1 resets SQLite's high-water mark to its current use, so sqliteHigh
        // later holds the peak reached during this fetch.
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqliteBefore, &sqliteHigh, 1);
        ourOpen(*ours.query, AllItems);
        ours.query->rowSet()->fetchAll();
        rows = ours.query->rowSet()->rowCount();
        sqlite3_int64 sqliteNow = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqliteNow, &sqliteHigh, 0);
        // Heap growth over row count; 64,000,000 bytes over 1,000,000 rows gives 64 B/row, the
        // goal in the summary.
        ourBytes = static_cast<double>(heapInUse() - heapBefore) / static_cast<double>(rows);
        // Final is what operator new and SQLite still hold after the fetch, and peak is the sum of
        // their two highs. The two highs may fall at different moments, so the sum can be larger
        // than any total held at once. A ratio of 1.0 means nothing transient rose above the final
        // size.
        const double final = static_cast<double>(g_newBytes - newBefore + sqliteNow - sqliteBefore);
        const double peak = static_cast<double>(g_newPeak - newBefore + sqliteHigh - sqliteBefore);
        peakOverFinal = peak / final;
        // Released before the grid case, so its heap growth starts from the same settled state.
        ours.query->Close();
        db::SlabPool::trim();
        malloc_trim(0);

        // The same rows in the program's grid, its view's own share included.
        {
            // The block scope destroys the grid and its source before the Qt case, so their memory
            // is freed and trimmed below first.
            const size_t gridBefore = heapInUse();
            ui::TDataSource source;
            source.setDataSet(ours.query.get());
            ui::TDBGrid grid;
            grid.setDataSource(&source);
            setUpView(grid);
            ourOpen(*ours.query, AllItems);
            // Fetch every row, let the model show what arrived, then repaint and process events,
            // so the view has counted and laid out all rows before the heap is read.
            grid.dataModel()->fetchAll();
            grid.dataModel()->showArrived();
            grid.repaint();
            QCoreApplication::processEvents();
            // A grid that counts a different number of rows than the plain fetch would make its
            // bytes-per-row figure meaningless, so the benchmark reports an error.
            if (grid.model()->rowCount() != static_cast<int>(rows))
                state.SkipWithError("the grid did not count every row");
            withGridBytes =
                static_cast<double>(heapInUse() - gridBefore) / static_cast<double>(rows);
            ours.query->Close();
        }
        db::SlabPool::trim();
        malloc_trim(0);

        // Only up to the million-row file; at ten million qtBytes stays 0. The model is local to
        // this block and is freed when it ends.
        if (withQt(rowsInFile)) {
            const size_t qtBefore = heapInUse();
            auto model = qt.open(AllItems);
            qtFetchAll(*model);
            qtBytes = static_cast<double>(heapInUse() - qtBefore) / static_cast<double>(rows);
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["bytes_per_row"] = ourBytes;
    state.counters["peak_over_final"] = peakOverFinal;
    state.counters["qt_bytes_per_row"] = qtBytes;
    // How many times more Qt's model takes per row than ours.
    state.counters["qt_over_ours"] = qtBytes / ourBytes;
    char oursText[64], qtText[64], peak[64];
    std::snprintf(oursText, sizeof oursText, "%.1f B/row", ourBytes);
    std::snprintf(qtText, sizeof qtText, "%.1f B/row (%.2f x ours)", qtBytes, qtBytes / ourBytes);
    std::snprintf(peak, sizeof peak, "%.3f x final", peakOverFinal);
    addSummary({scaled("memory for all rows", rowsInFile), AllItems.name, oursText,
                withQt(rowsInFile) ? qtText : "", "<= 64 B/row", verdict(ourBytes <= 64)});
    char gridText[64];
    std::snprintf(gridText, sizeof gridText, "%.1f B/row", withGridBytes);
    state.counters["with_grid_bytes_per_row"] = withGridBytes;
    addSummary({scaled("memory for all rows shown in the grid, its view included", rowsInFile),
                AllItems.name, gridText, "", "<= 64 B/row", verdict(withGridBytes <= 64)});
    addSummary({scaled("peak memory while fetching", rowsInFile), AllItems.name, peak, "",
                "= final", verdict(peakOverFinal <= 1.01)});
}

// ---- command "13" --------------------------------------------------------------

void command13(benchmark::State& state)
{
    // Both contenders raise the prices of every BAG product in the shared scratch file on each
    // run. "changed" keeps the raw count of rows that were updated.
    const std::string& path = scratchFile();
    RawConnection raw(path);
    OurConnection ours(path);
    Samples samples;
    long long changed = 0;
    size_t iteration = 0;
    for (auto _ : state) {
        double oursTime = 0;
        inTurn<2>(iteration++,
                  {[&] {
                       samples.add("raw", secondsOf([&] {
                                       changed = rawExec(
                                           raw.handle(),
                                           "UPDATE tblProducts SET price = price*1.05 WHERE "
                                           "category = ?",
                                           "BAG");
                                   }));
                   },
                   [&] {
                       oursTime = secondsOf([&] {
                           // Close, setSQL, binding and ExecSQL all fall inside the timer, so ours
                           // includes setting up the statement, not only running it.
                           db::TADOQuery& query = *ours.query;
                           query.Close();
                           query.setSQL(
                               "UPDATE tblProducts SET price = price*1.05 WHERE category = :CAT");
                           query.ParamByName("CAT").setValue("BAG");
                           query.ExecSQL();
                       });
                       samples.add("ours", oursTime);
                   }});
        state.SetIterationTime(oursTime);
    }
    const double ratio = samples.ratio("ours", "raw");
    state.counters["rows_changed"] = static_cast<double>(changed);
    state.counters["raw_ms"] = ms(samples.median("raw"));
    state.counters["ratio"] = ratio;
    addSummary({"command \"13\" (price rise)", "category BAG, " + std::to_string(changed) + " rows",
                times(ratio), "", "<= 1.05 x", verdict(ratio <= 1.05)});
}

// ---- grid post ------------------------------------------------------------------

// A row whose shown values occur once, so that the post can find it.
size_t uniqueRow(sqlite3* db, const db::RowSet& rows, size_t from)
{
    // IS is used rather than =, so a NULL value matches NULL. The statement is prepared once,
    // reset after each row, and finalized only once a row is found; the search starts at `from`
    // and keeps going until the item and price occur together exactly once.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM tblProducts WHERE item IS ?1 AND price IS ?2", -1,
                       &stmt, nullptr);
    for (size_t row = from;; ++row) {
        // Reads column 0 as the item and column 1 as the price; the caller passes only listings
        // with those two columns first.
        const auto item = rows.cell(row, 0).text;
        sqlite3_bind_text(stmt, 1, item.data(), static_cast<int>(item.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(stmt, 2, rows.cell(row, 1).real);
        sqlite3_step(stmt);
        const bool once = sqlite3_column_int(stmt, 0) == 1;
        sqlite3_reset(stmt);
        if (once) {
            sqlite3_finalize(stmt);
            return row;
        }
    }
}

// Times a grid post (an edited price set through the model) against two raw UPDATEs, one matching
// every shown value and one matching rowid. It then compares a post made right after Open, which
// must first fetch the rest of the result, with the same Open and full fetch without a post.
void gridPost(benchmark::State& state, const Listing& listing)
{
    const std::string& path = scratchFile();
    RawConnection raw(path);
    OurConnection ours(path);
    ui::TDataSource source;
    source.setDataSet(ours.query.get());
    ui::DataSetModel model;
    model.setDataSource(&source);
    ourOpen(*ours.query, listing);
    model.fetchAll();
    const db::RowSet& rows = *ours.query->rowSet();
    // Character 7 is the one right after "SELECT ", so "SELECT *" puts the item in column 2 and
    // the price in column 4. Any other listing has them in columns 0 and 1.
    const int itemColumn = listing.text[7] == '*' ? 2 : 0;
    const int priceColumn = listing.text[7] == '*' ? 4 : 1;
    // Key columns shown make every row unique; without them pick one that is.
    const bool keyShown = itemColumn != 0;
    // The middle row of the listing. When the key columns are not shown, it moves down to the
    // first row whose shown values occur only once.
    size_t row = rows.rowCount() / 2;
    if (!keyShown)
        row = uniqueRow(raw.handle(), rows, row);
    const auto target = static_cast<int>(row);
    // The row posted to right after Open: row 0 when the key is shown, otherwise the first unique
    // row from the top.
    const auto early = static_cast<int>(keyShown ? 0 : uniqueRow(raw.handle(), rows, 0));

    // The same location by every shown value, and by rowid, straight through the engine.
    std::string where;
    // Each shown column is matched twice against the same parameter, once with IS and once with IS
    // ... COLLATE BINARY. Column c uses ?(c + 2), because ?1 is the new price. For item,price this
    // gives "item IS ?2 AND item IS ?2 COLLATE BINARY AND price IS ?3 AND price IS ?3 COLLATE
    // BINARY".
    for (int c = 0; c < rows.columnCount(); ++c) {
        const std::string name = rows.columns()[static_cast<size_t>(c)].origin;
        where += (c ? " AND " : "") + name + " IS ?" + std::to_string(c + 2) + " AND " + name +
                 " IS ?" + std::to_string(c + 2) + " COLLATE BINARY";
    }
    // RETURNING hands back the changed row's rowid, which the by-rowid variant then targets.
    const std::string byValues =
        "UPDATE tblProducts SET price = ?1 WHERE " + where + " RETURNING rowid";
    sqlite3_int64 rawRowid = 0;
    double rawPrice = 0;
    // Each raw post is its own write transaction, taken at once with BEGIN IMMEDIATE. It sets the
    // price to one more than before, so the UPDATE always changes the row, and afterwards
    // remembers the new price so the next run's WHERE still matches.
    auto rawPost = [&](bool byRowid) {
        sqlite3* handle = raw.handle();
        sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(handle,
                           byRowid ? "UPDATE tblProducts SET price = ?1 WHERE rowid = ?2"
                                   : byValues.c_str(),
                           -1, &stmt, nullptr);
        const double price = rawPrice + 1;
        sqlite3_bind_double(stmt, 1, price);
        if (byRowid) {
            sqlite3_bind_int64(stmt, 2, rawRowid);
        } else {
            // The row after ours, so the two never change the same row.
            for (int c = 0; c < rows.columnCount(); ++c) {
                const db::CellView cell = rows.cell(row + 1, c);
                if (c == priceColumn)
                    sqlite3_bind_double(stmt, c + 2, rawPrice);
                else if (cell.type == db::CellType::Text)
                    sqlite3_bind_text(stmt, c + 2, cell.text.data(),
                                      static_cast<int>(cell.text.size()), SQLITE_TRANSIENT);
                else if (cell.type == db::CellType::Integer)
                    sqlite3_bind_int64(stmt, c + 2, cell.integer);
                else if (cell.type == db::CellType::Real)
                    sqlite3_bind_double(stmt, c + 2, cell.real);
                else
                    sqlite3_bind_null(stmt, c + 2);
            }
        }
        // By values, each changed row returns its rowid, and the last one is kept. By rowid there
        // is no RETURNING, so the first step ends the loop.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rawRowid = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        rawPrice = price;
    };
    // The raw contender's row starts from the price our row set shows for it.
    rawPrice = rows.cell(row + 1, priceColumn).real;
    rawPost(false); // finds the rowid of the raw contender's row

    Samples samples;
    size_t iteration = 0;
    // Each post moves the price on from what the row holds, so it always changes.
    double price = 0;
    // The new price is the row's current price plus 0.25, passed to setData as text with two
    // decimals, as the grid's editor would give it. finishPending runs before the timer stops, so
    // it falls inside the sample.
    auto post = [&](int at) {
        price = ours.query->rowSet()->cell(static_cast<size_t>(at), priceColumn).real + 0.25;
        model.setData(model.index(at, priceColumn), QString::number(price, 'f', 2), Qt::EditRole);
        model.finishPending();
    };
    for (auto _ : state) {
        double postTime = 0;
        inTurn<3>(iteration++, {[&] {
                                    postTime = secondsOf([&] { post(target); });
                                    samples.add("post", postTime);
                                },
                                [&] { samples.add("values", secondsOf([&] { rawPost(false); })); },
                                [&] { samples.add("rowid", secondsOf([&] { rawPost(true); })); }});
        state.SetIterationTime(postTime);
    }
    // Right after Open, a post first fetches the rest of the result: against
    // the same fetch without a post, in turns.
    const size_t rowCount = rows.rowCount();
    Samples opened;
    for (size_t round = 0; round < 3; ++round)
        inTurn<2>(round, {[&] {
                              ours.query->Close();
                              ourOpen(*ours.query, listing);
                              opened.add("post", secondsOf([&] { post(early); }));
                          },
                          [&] {
                              ours.query->Close();
                              opened.add("fetch", secondsOf([&] {
                                             ourOpen(*ours.query, listing);
                                             model.fetchAll();
                                         }));
                          }});
    // One more untimed Open and post, whose result is checked below.
    ours.query->Close();
    ourOpen(*ours.query, listing);
    post(early);
    const double afterOpen = opened.median("post");
    const double afterOpenRatio = opened.ratio("post", "fetch");
    const db::RowSet& reopened = *ours.query->rowSet();
    // The post must have fetched the whole result, and the row must hold the price rounded to
    // cents, as the two-decimal text gave it. For example, 12.3456 + 0.25 = 12.5956 is posted as
    // "12.60", and round(1259.56) / 100 is 12.6.
    if (!reopened.fetchedAll() || reopened.cell(static_cast<size_t>(early), priceColumn).real !=
                                      std::round(price * 100) / 100) {
        state.SkipWithError("the post right after Open did not reach the table");
        return;
    }

    const double postMs = ms(samples.median("post"));
    state.counters["rows"] = static_cast<double>(rowCount);
    state.counters["post_ms"] = postMs;
    state.counters["raw_by_values_ms"] = ms(samples.median("values"));
    state.counters["raw_by_rowid_ms"] = ms(samples.median("rowid"));
    state.counters["post_right_after_open_ms"] = ms(afterOpen);
    state.counters["post_right_after_open_ratio"] = afterOpenRatio;
    char oursText[64], detail[160];
    std::snprintf(oursText, sizeof oursText, "%.1f ms", postMs);
    std::snprintf(detail, sizeof detail,
                  "raw UPDATE by all values %.1f ms, by rowid %.1f ms; right after Open %.0f ms",
                  ms(samples.median("values")), ms(samples.median("rowid")), ms(afterOpen));
    addSummary({"grid post, all rows fetched", listing.name, oursText, detail, "<= 5 ms",
                verdict(postMs <= 5)});
    addSummary({"grid post right after Open, against the full fetch alone", listing.name,
                times(afterOpenRatio), "", "<= 1.3 x", verdict(afterOpenRatio <= 1.3)});
}

// ---- a post in every editable listing --------------------------------------------

// The menu's listings that can be changed, with the prompts' defaults ("9"
// with "Z": no generated item begins with "W").  "7" shows the same columns
// as "2", so its post is the same statement.
const Listing EditableListings[] = {
    {"1", commands::N1, "", nullptr, nullptr},     {"2", commands::N2, "", nullptr, nullptr},
    {"3", commands::N3, "", nullptr, nullptr},     {"4", commands::N4, "", nullptr, nullptr},
    {"5", commands::N5, "", nullptr, nullptr},     {"6", commands::N6, "", "CAT", "BAG"},
    {"8", commands::Search, "", "PATTERN", "%e%"}, {"9", commands::Search, "", "PATTERN", "Z%"},
};

// A row of the listing whose shown values occur once in the table, from the middle on.
size_t rowShownOnce(sqlite3* db, const db::RowSet& rows)
{
    // Matches every shown column with IS against one parameter each, starting at ?1. The scan
    // starts at the middle row and throws if no later row is unique.
    std::string sql = "SELECT count(*) FROM tblProducts WHERE ";
    for (int c = 0; c < rows.columnCount(); ++c)
        sql += std::string(c ? " AND " : "") + rows.columns()[static_cast<size_t>(c)].origin +
               " IS ?" + std::to_string(c + 1);
    db::Statement count(db, sql);
    for (size_t row = rows.rowCount() / 2; row < rows.rowCount(); ++row) {
        count.reset();
        for (int c = 0; c < rows.columnCount(); ++c)
            count.bindValue(c + 1, rows.value(row, c));
        count.step();
        // The count comes back as a 64-bit integer; exactly 1 means no other row of the table
        // shows the same values.
        if (std::get<std::int64_t>(count.columnValue(0)) == 1)
            return row;
    }
    throw std::runtime_error("no row of the listing is shown once");
}

// For each editable listing: open it, fetch everything, pick a row shown once, then time ten posts
// that edit column 0. Only the slowest listing's median is judged against the goal.
void postEveryListing(benchmark::State& state)
{
    const std::string& path = scratchFile();
    OurConnection ours(path);
    std::string worst;
    double worstMs = 0;
    for (auto _ : state) {
        for (const Listing& listing : EditableListings) {
            ourOpen(*ours.query, listing);
            db::RowSet& rows = *ours.query->rowSet();
            rows.fetchAll();
            const size_t row = rowShownOnce(sqliteHandle(*ours.connection), rows);
            // Column 0 is read as text; every listing above shows the item first.
            const std::string item = std::get<std::string>(rows.value(row, 0));
            Samples samples;
            // The item changes and changes back, so the row stays shown once.
            for (int i = 0; i < 10; ++i)
                samples.add("post", secondsOf([&] {
                                rows.Edit(row);
                                // Even passes append "~" and odd passes take it off again, so
                                // after the tenth post the item holds its first value.
                                rows.setField(0, i % 2 ? item : item + "~");
                                rows.Post();
                            }));
            const double postMs = ms(samples.median("post"));
            // One counter per listing, named by the listing, e.g. "post_ms_6".
            state.counters[std::string("post_ms_") + listing.name] = postMs;
            if (postMs > worstMs) {
                worstMs = postMs;
                worst = listing.name;
            }
            ours.query->Close();
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f ms (slowest: \"%s\")", worstMs, worst.c_str());
    addSummary({"grid post in every editable listing", "1-6, 8, 9", text, "", "<= 5 ms",
                verdict(worstMs <= 5)});
}

// ---- repaint with a long text in view ----------------------------------------------

// A copy of the small file whose first row's item holds `bytes` of text.
std::string fileWithLongItem(size_t bytes)
{
    // Copies the small file over any earlier copy, then sets the item of the lowest rowid to
    // exactly `bytes` characters of repeated "word ". With 20 bytes that is "word word word word
    // ", and larger sizes are cut to length.
    const std::string path = ProductData::folder() + "/long-item-" + std::to_string(bytes) + ".db";
    std::filesystem::copy_file(ProductData::file(ProductData::SmallRows), path,
                               std::filesystem::copy_options::overwrite_existing);
    RawConnection raw(path);
    db::Statement update(raw.handle(), "UPDATE tblProducts SET item = ?1 WHERE rowid = (SELECT "
                                       "min(rowid) FROM tblProducts)");
    std::string text;
    while (text.size() < bytes)
        text += "word ";
    text.resize(bytes);
    update.bindText(1, text);
    update.step();
    return path;
}

void repaint(benchmark::State& state)
{
    // Items and prices of every product, with an empty third field.
    const Listing all{"item,price", "SELECT item, price FROM tblProducts", "", nullptr, nullptr};
    OurConnection shortText(fileWithLongItem(20));
    // Ten million bytes of text in the first row, which is in view when the grid shows the first
    // screen.
    OurConnection longText(fileWithLongItem(10'000'000));
    ui::TDataSource shortSource, longSource;
    shortSource.setDataSet(shortText.query.get());
    longSource.setDataSet(longText.query.get());
    ui::TDBGrid shortGrid, longGrid;
    shortGrid.setDataSource(&shortSource);
    longGrid.setDataSource(&longSource);
    setUpView(shortGrid);
    setUpView(longGrid);
    ourOpen(*shortText.query, all);
    ourOpen(*longText.query, all);
    // Untimed first paints, so window and font set-up fall outside the samples.
    shortGrid.grab();
    longGrid.grab();
    Samples samples;
    size_t iteration = 0;
    for (auto _ : state) {
        double longTime = 0;
        inTurn<2>(iteration++, {[&] { samples.add("short", secondsOf([&] { shortGrid.grab(); })); },
                                [&] {
                                    longTime = secondsOf([&] { longGrid.grab(); });
                                    samples.add("long", longTime);
                                }});
        // The long-text paint is the iteration time; the short one serves as its baseline.
        state.SetIterationTime(longTime);
    }
    const double ratio = samples.ratio("long", "short");
    state.counters["short_ms"] = ms(samples.median("short"));
    state.counters["long_ms"] = ms(samples.median("long"));
    state.counters["ratio"] = ratio;
    char detail[64];
    std::snprintf(detail, sizeof detail, "%.1f ms against %.1f ms", ms(samples.median("long")),
                  ms(samples.median("short")));
    addSummary({"repaint with a 10 MB text in view, against one without", detail, times(ratio), "",
                "<= 1.2 x", verdict(ratio <= 1.2)});
}

// ---- the event loop during a background fetch ---------------------------------------

// The real grid on a query, shown once with the listing's first rows: the
// window's first paint (fonts, caches) is not part of what is measured.
struct ShownGrid {
    // Binds the source to the query and the grid to the source, opens the listing, and paints once
    // with events processed, so later timings start with the window already shown.
    ShownGrid(db::TADOQuery& query, const Listing& listing)
    {
        source.setDataSet(&query);
        grid.setDataSource(&source);
        setUpView(grid);
        ourOpen(query, listing);
        grid.repaint();
        QCoreApplication::processEvents();
    }

    // Declared before the grid, so the grid is destroyed first and never outlives the source it
    // reads from.
    ui::TDataSource source;
    ui::TDBGrid grid;
};

// The longest interval of the same 0 ms timer in an event loop with nothing
// else to do, for `seconds`: what the machine's load alone does to it, so that
// a gap's goal holds on a busy machine too.
double idleGap(double seconds)
{
    // A 0 ms timer fires whenever the loop has nothing else to do. Each firing records the gap
    // since the previous one in milliseconds, and the loop quits once `seconds` have passed.
    QEventLoop loop;
    QTimer probe;
    probe.setInterval(0);
    QElapsedTimer sinceLast, running;
    double worst = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // nsecsElapsed is in nanoseconds; dividing by 1e6 gives milliseconds.
        worst = std::max(worst, static_cast<double>(sinceLast.nsecsElapsed()) / 1e6);
        sinceLast.restart();
        if (static_cast<double>(running.nsecsElapsed()) / 1e9 >= seconds)
            loop.quit();
    });
    sinceLast.start();
    running.start();
    probe.start();
    loop.exec();
    return worst;
}

// "12.5 ms (idle loop 1.0 ms in the same run)"
std::string gapText(double longest, double idle)
{
    // Ninety-six bytes hold both figures and the fixed text.
    char text[96];
    std::snprintf(text, sizeof text, "%.1f ms (idle loop %.1f ms, median of the same run)", longest,
                  idle);
    return text;
}

// The longest interval of a 0 ms timer while the grid fetches the rest of a
// result in the background: how long input and painting can wait.
void fetchGap(benchmark::State& state, size_t rowsInFile)
{
    const Listing& listing = Listings[2]; // select *: the most columns per row
    OurConnection ours(dataFile(rowsInFile));
    const ShownGrid shown(*ours.query, listing);
    double longest = 0;
    Samples samples;
    size_t rows = 0;
    for (auto _ : state) {
        // Closes the previous result, so each iteration fetches from a fresh Open.
        ours.query->Close();
        QEventLoop loop;
        QTimer probe;
        probe.setInterval(0);
        QElapsedTimer sinceLast;
        double worst = 0;
        // The probe records the gap on each firing and quits the loop once the result has been
        // fetched to the end, or once there is no result.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worst = std::max(worst, static_cast<double>(sinceLast.nsecsElapsed()) / 1e6);
            sinceLast.restart();
            const db::RowSet* set = ours.query->rowSet();
            if (!set || set->fetchedAll())
                loop.quit();
        });
        ourOpen(*ours.query, listing);
        sinceLast.start();
        probe.start();
        // The loop's whole run is also the length of the idle measurement below, so the two cover
        // the same span of time.
        const double total = secondsOf([&] { loop.exec(); });
        probe.stop();
        rows = ours.query->rowSet()->rowCount();
        longest = std::max(longest, worst);
        // The idle gap is measured right after each fetch; its median is subtracted from the
        // longest gap in the verdict.
        samples.add("idle", idleGap(total));
        state.SetIterationTime(total);
    }
    // The machine's load alone, as the median iteration saw it.
    const double idle = samples.median("idle");
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["longest_gap_ms"] = longest;
    state.counters["idle_gap_ms"] = idle;
    addSummary({"longest event-loop gap, background fetch of " + rowsText(rows), listing.name,
                gapText(longest, idle), "", "<= 16 ms over idle", verdict(longest - idle <= 16)});
}

// ---- Ctrl+End while the rows arrive ----------------------------------------------

// What the user waits for: from the listing command to its true last row
// current and painted in the real grid, with Ctrl+End pressed as soon as the
// first rows show, against the raw loop reading the whole result in the same
// iteration; and the longest event-loop gap on the way.
void ctrlEnd(benchmark::State& state, size_t rowsInFile)
{
    // Compares our Open, followed at once by Ctrl+End and then waiting until the last row is
    // current and painted, with the raw loop reading the same result. The event-loop gap is
    // tracked on the way.
    const Listing& listing = Listings[0]; // price<100, command "1"
    OurConnection ours(dataFile(rowsInFile));
    RawConnection raw(dataFile(rowsInFile));
    ShownGrid shown(*ours.query, listing);
    ui::TDBGrid& grid = shown.grid;
    Samples samples;
    double longest = 0;
    size_t rows = 0;
    size_t iteration = 0;
    for (auto _ : state) {
        double ourTime = 0;
        inTurn<2>(
            iteration++,
            {[&] {
                 // Close the previous result, then process events, so work queued by the close
                 // does not land inside the timed run.
                 ours.query->Close();
                 QCoreApplication::processEvents();
                 QEventLoop loop;
                 QTimer probe;
                 probe.setInterval(0);
                 QElapsedTimer sinceLast;
                 double worst = 0;
                 const QAbstractItemModel* model = grid.model();
                 QObject::connect(&probe, &QTimer::timeout, [&] {
                     worst = std::max(worst, static_cast<double>(sinceLast.nsecsElapsed()) / 1e6);
                     sinceLast.restart();
                     // Done only when the model reports every row has arrived and the current row
                     // is the last one it counts.
                     if (grid.dataModel()->complete() &&
                         grid.currentIndex().row() == model->rowCount() - 1)
                         loop.quit();
                 });
                 ourTime = secondsOf([&] {
                     ourOpen(*ours.query, listing);
                     // Sent right after Open, while only the first rows have arrived, as a user
                     // pressing the keys at once would.
                     QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
                     QApplication::sendEvent(&grid, &press);
                     sinceLast.start();
                     probe.start();
                     loop.exec();
                     probe.stop();
                     // Painted synchronously, so painting the last row falls inside the timer.
                     grid.viewport()->repaint();
                 });
                 rows = static_cast<size_t>(model->rowCount());
                 longest = std::max(longest, worst);
                 samples.add("ours", ourTime);
             },
             [&] { samples.add("raw", secondsOf([&] { rawRead(raw.handle(), listing); })); }});
        // An idle loop just as long as our run, measured in each iteration to give the baseline in
        // the gap verdict.
        samples.add("idle", idleGap(ourTime));
        state.SetIterationTime(ourTime);
    }
    const double ratio = samples.ratio("ours", "raw");
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["ours_ms"] = ms(samples.median("ours"));
    state.counters["raw_ms"] = ms(samples.median("raw"));
    state.counters["ratio"] = ratio;
    state.counters["longest_gap_ms"] = longest;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%s (%.0f ms against %.0f ms)", times(ratio).c_str(),
                  ms(samples.median("ours")), ms(samples.median("raw")));
    addSummary({"Ctrl+End at once, to the last row painted, " + rowsText(rows), listing.name,
                detail, "", "<= 1.5 x", verdict(ratio <= 1.5)});
    const double idle = samples.median("idle");
    state.counters["idle_gap_ms"] = idle;
    addSummary({"  longest event-loop gap on the way, " + rowsText(rows), listing.name,
                gapText(longest, idle), "", "<= 16 ms over idle", verdict(longest - idle <= 16)});
}

// ---- start-up -----------------------------------------------------------------

// Runs the probe once; returns the milliseconds from launch to its first paint.
double launchProbe(const char* mode)
{
    // The child's stdout is joined to the pipe's write end, and the read end is closed in the
    // child. The steady-clock launch time in nanoseconds goes to the probe as its third argument,
    // and the probe writes back a number in nanoseconds: a reply of 250000000 gives 250 ms.
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto launched = std::chrono::steady_clock::now().time_since_epoch();
    const std::string stamp =
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(launched).count());
    // Copied into strings because argv needs non-const char pointers.
    std::string program = CDB_STARTUP_PROBE;
    std::string modeText = mode;
    char* argv[] = {program.data(), modeText.data(), const_cast<char*>(stamp.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read returns 0 once the child has exited and closed its
    // own.
    close(out[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    std::string reply;
    char buffer[256];
    // Reads until end of file, so a reply split over several reads is joined.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash, a non-zero exit or an empty reply all count as failure, before stod could be
    // reached.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty())
        throw std::runtime_error(std::string("the start-up probe failed in mode ") + mode);
    // Nanoseconds divided by 1e6 give the milliseconds the caller expects.
    return std::stod(reply) / 1e6;
}

// Links the data file beside the probe under the name the program opens, then alternates launches
// of the full program and of a bare window, both timed to their first paint.
void startup(benchmark::State& state, size_t rowsInFile)
{
    // The program opens computerdb.accdb beside its executable: give it the big table.
    const std::filesystem::path beside =
        std::filesystem::path(CDB_STARTUP_PROBE).parent_path() / "computerdb.accdb";
    // create_symlink fails when the name already exists, so any earlier link is removed first.
    std::filesystem::remove(beside);
    std::filesystem::create_symlink(dataFile(rowsInFile), beside);
    Samples samples;
    size_t iteration = 0;
    // One untimed launch first, so the first sample does not load the program and its libraries
    // from cold.
    launchProbe("program");
    for (auto _ : state) {
        double programTime = 0;
        inTurn<2>(iteration++, {[&] {
                                    // Milliseconds divided by 1e3 give seconds, as Samples and
                                    // SetIterationTime take them.
                                    programTime = launchProbe("program") / 1e3;
                                    samples.add("program", programTime);
                                },
                                [&] { samples.add("bare", launchProbe("bare") / 1e3); }});
        state.SetIterationTime(programTime);
    }
    const double ratio = samples.ratio("program", "bare");
    state.counters["program_ms"] = ms(samples.median("program"));
    state.counters["bare_ms"] = ms(samples.median("bare"));
    state.counters["ratio"] = ratio;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.0f ms against %.0f ms", ms(samples.median("program")),
                  ms(samples.median("bare")));
    addSummary({"start-up to first paint, against a bare window, " + rowsText(rowsInFile), detail,
                times(ratio), "", "<= 1.25 x", verdict(ratio <= 1.25)});
}

void registerAll()
{
    // Every manual-time case uses a fixed iteration count and reports in milliseconds.
    auto manual = [](benchmark::internal::Benchmark* b, int iterations) {
        b->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
    };
    const size_t full = ProductData::FullRows;
    const size_t huge = ProductData::HugeRows;
    for (const Listing& listing : Listings) {
        // The group-by listing scans the whole table on each open, so it runs 10 iterations
        // instead of 400.
        const bool scans = std::string(listing.name) == "groupby";
        manual(benchmark::RegisterBenchmark(("FirstRows/" + std::string(listing.name)).c_str(),
                                            firstRows, listing, full),
               scans ? 10 : 400);
    }
    for (const Listing& listing : Listings)
        manual(benchmark::RegisterBenchmark(("FullFetch/" + std::string(listing.name)).c_str(),
                                            fullFetch, listing, full),
               5);
    for (const Listing& listing : Listings) {
        const bool scans = std::string(listing.name) == "groupby";
        manual(benchmark::RegisterBenchmark(("FirstPaint/" + std::string(listing.name)).c_str(),
                                            firstPaint, listing),
               scans ? 10 : 100);
    }
    // Not manual time and a single iteration; its figures are the bytes counters, not a duration.
    benchmark::RegisterBenchmark("Memory/item,price", memory, full)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    manual(benchmark::RegisterBenchmark("Command13", command13), 6);
    manual(benchmark::RegisterBenchmark("GridPost/price<100", gridPost, Listings[0]), 10);
    manual(benchmark::RegisterBenchmark("GridPost/select*", gridPost, Listings[2]), 10);
    benchmark::RegisterBenchmark("GridPost/every editable listing", postEveryListing)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    manual(benchmark::RegisterBenchmark("Repaint/10MB cell", repaint), 20);
    manual(benchmark::RegisterBenchmark("FetchGap/1M", fetchGap, full), 3);
    manual(benchmark::RegisterBenchmark("CtrlEnd/1M", ctrlEnd, full), 3);
    manual(benchmark::RegisterBenchmark("Startup/1M", startup, full), 10);
    manual(benchmark::RegisterBenchmark("Startup/4M", startup, ProductData::LargeRows), 10);
    // Ten million rows: each heavy case once.
    manual(benchmark::RegisterBenchmark("FirstRows10M/price<100", firstRows, Listings[0], huge),
           100);
    manual(benchmark::RegisterBenchmark("FullFetch10M/price<100", fullFetch, Listings[0], huge), 1);
    manual(benchmark::RegisterBenchmark("FullFetch10M/select*", fullFetch, Listings[2], huge), 1);
    benchmark::RegisterBenchmark("Memory10M/item,price", memory, huge)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    manual(benchmark::RegisterBenchmark("FetchGap/10M", fetchGap, huge), 1);
    manual(benchmark::RegisterBenchmark("CtrlEnd/10M", ctrlEnd, huge), 1);
    manual(benchmark::RegisterBenchmark("Startup/10M", startup, huge), 6);
    // Registered after every case above, so the file checks run last.
    registerFileCheck();
}

} // namespace
} // namespace bench

int main(int argc, char** argv)
{
    // A fixed threshold: every slab taken fresh really costs fresh pages, as in
    // a program that has not yet freed a large block, so "cold" means cold.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The last argument 0 keeps any platform the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Google Benchmark removes its own flags from argv first, so QApplication only sees what is
    // left.
    benchmark::Initialize(&argc, argv);
    QApplication application(argc, argv);
    // Every data file is made or found before any benchmark runs, so generating one never falls
    // inside a timed case.
    bench::fullFile();
    bench::ProductData::file(bench::ProductData::SmallRows);
    bench::ProductData::file(bench::ProductData::LargeRows);
    bench::ProductData::file(bench::ProductData::HugeRows);
    bench::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after all benchmarks have run and added their rows to the summary.
    bench::printSummary();
    return 0;
}
