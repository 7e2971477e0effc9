// The program's own window on a real X server, driven by keys that come
// through the X server: from the Return that runs command "1" to its true last
// row current and painted after Ctrl+End, pressed at once, and the longest
// time the event loop did not answer on the way.  Each round also reads the
// same result through the raw SQLite loop, taking turns on who goes first,
// and measures how late the same timer runs in an idle event loop, so that
// every figure stands against what the machine gave in that round.
// bench/window.sh starts the X server, a window manager and a session bus,
// and runs this with the accessibility bridge on.

#include "DataModule.h"
#include "DataSetModel.h"
#include "Measure.h"
#include "ProductData.h"
#include "TDBGrid.h"
#include "Unit1.h"
#include "Workloads.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

double ms(double seconds)
{
    return seconds * 1e3;
}

// "1,000,000 rows"
std::string rowsText(size_t rows)
{
    std::string digits = std::to_string(rows);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits + " rows";
}

// Seconds of the monotonic clock, which the window probe reads too.
double monotonic()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The window probe, from outside: it reads the screen every 5 ms and pings
// the window every 10 ms; this keeps when each ping was sent and answered.
class PingProbe : public QObject {
public:
    explicit PingProbe(WId window)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &PingProbe::read);
        m_process.start(QStringLiteral(CDB_WINDOW_PROBE), {QString::number(window)});
        if (!m_process.waitForStarted())
            throw std::runtime_error("cannot start the window probe");
    }
    ~PingProbe() override
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;

    // The longest a ping sent between `from` and `to` waited for its answer;
    // waits a little for the answers to the last ones.
    double longestWait(double from, double to)
    {
        const double until = monotonic() + 0.2;
        while (monotonic() < until)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        double longest = 0;
        int seen = 0;
        for (const auto& [sent, answered] : m_pings) {
            if (sent >= from && sent <= to) {
                longest = std::max(longest, answered - sent);
                ++seen;
            }
        }
        if (seen == 0)
            throw std::runtime_error("the window answered no ping of the probe (" +
                                     std::to_string(m_pings.size()) + " answers in all)");
        return longest;
    }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> fields = m_process.readLine().trimmed().split(' ');
            if (fields.size() == 3 && fields[0] == "ping")
                m_pings.emplace_back(fields[1].toDouble() / 1e9, fields[2].toDouble() / 1e9);
        }
    }

    QProcess m_process;
    std::vector<std::pair<double, double>> m_pings;
};

// The longest interval between the ticks of a 1 ms timer while it runs.
class LoopProbe : public QObject {
public:
    LoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, static_cast<double>(m_since.nsecsElapsed()) / 1e9);
            m_since.restart();
        });
    }
    void start()
    {
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }
    // Seconds.
    double stop()
    {
        m_timer.stop();
        return std::max(m_longest, static_cast<double>(m_since.nsecsElapsed()) / 1e9);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

// Watches the whole application: when the Return key that runs the command
// arrives, and when the grid has painted its true last row as the current one.
class Watcher : public QObject {
public:
    Watcher(ui::TDBGrid& grid, int lastRows)
        : m_grid(grid)
        , m_lastRows(lastRows)
    {
        // Only the listing the key opened counts, never the one shown before.
        connect(grid.model(), &QAbstractItemModel::modelReset, this, [this] {
            if (m_keyAt >= 0)
                m_reset = true;
        });
    }
    void arm()
    {
        m_keyAt = -1;
        m_paintedAt = -1;
        m_reset = false;
        m_firstRowsAt = -1;
    }
    double keyAt() const { return m_keyAt; }
    double paintedAt() const { return m_paintedAt; }
    // When the grid began to paint the listing's first rows.
    double firstRowsAt() const { return m_firstRowsAt; }
    bool done() const { return m_paintedAt >= 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && m_keyAt < 0 &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
            m_keyAt = monotonic();
        }
        if (event->type() == QEvent::Paint && watched == m_grid.viewport() && m_reset &&
            m_firstRowsAt < 0)
            m_firstRowsAt = monotonic();
        if (event->type() == QEvent::Paint && watched == m_grid.viewport() && !m_painting &&
            m_keyAt >= 0 && m_paintedAt < 0 && lastRowCurrent()) {
            // Paint first, then take the time: the filter sees the event before the view does.
            m_painting = true;
            QCoreApplication::sendEvent(watched, event);
            m_painting = false;
            m_paintedAt = monotonic();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool lastRowCurrent() const
    {
        const QModelIndex current = m_grid.currentIndex();
        return m_reset && m_grid.dataModel()->complete() &&
               m_grid.model()->rowCount() == m_lastRows && current.isValid() &&
               current.row() == m_lastRows - 1 &&
               m_grid.viewport()->rect().intersects(m_grid.visualRect(current));
    }

    ui::TDBGrid& m_grid;
    int m_lastRows;
    double m_keyAt = -1;
    double m_paintedAt = -1;
    bool m_painting = false;
    bool m_reset = false;
    double m_firstRowsAt = -1;
};

// Runs the event loop until `done` or `limit` seconds have passed.
template <typename Done> bool waitFor(Done&& done, double limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (static_cast<double>(elapsed.nsecsElapsed()) / 1e9 > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The keys through the X server, as a user types them: the menu bar, its
// first command, and Ctrl+End at once.
void typeCommandThenCtrlEnd()
{
    QProcess::startDetached(QStringLiteral("xdotool"),
                            {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"),
                             QStringLiteral("F10"), QStringLiteral("Home"),
                             QStringLiteral("Return"), QStringLiteral("ctrl+End")});
}

void measure(size_t rowsInFile, int rounds)
{
    const bench::Listing& listing = bench::Listings[0]; // price<100, command "1"
    const std::string file = bench::ProductData::file(rowsInFile);
    // The program opens computerdb.accdb beside its executable.
    const std::filesystem::path beside =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
        "computerdb.accdb";
    std::filesystem::remove(beside);
    std::filesystem::create_symlink(file, beside);

    bench::RawConnection raw(file);
    const int lastRows = static_cast<int>(bench::rawRead(raw.handle(), listing).rows);
    auto form = std::make_unique<TForm1>();
    auto dm = std::make_unique<TDM>();
    form->attach(*dm);
    form->show();
    form->activateWindow();
    ui::TDBGrid& grid = *form->DBGrid1;
    if (!waitFor([&] { return dm->ADOConnection1.Connected() && form->isActiveWindow(); }, 60))
        throw std::runtime_error("the window did not come up active on the X server");
    Watcher watcher(grid, lastRows);
    qApp->installEventFilter(&watcher);
    LoopProbe probe;
    PingProbe pings(form->winId());

    bench::Samples samples;
    double longestGap = 0;
    double longestPing = 0;
    for (int round = 0; round < rounds; ++round) {
        double span = 0;
        double rawSpan = 0;
        double roundGap = 0;
        double roundPing = 0;
        auto ours = [&] {
            watcher.arm();
            typeCommandThenCtrlEnd();
            if (!waitFor([&] { return watcher.keyAt() >= 0; }, 60))
                throw std::runtime_error("the command's key did not arrive");
            probe.start();
            if (!waitFor([&] { return watcher.done(); }, 600))
                throw std::runtime_error("the last row was never painted");
            roundGap = probe.stop();
            span = watcher.paintedAt() - watcher.keyAt();
            samples.add("ours", span);
            samples.add("firstRows", watcher.firstRowsAt() - watcher.keyAt());
            longestGap = std::max(longestGap, roundGap);
            roundPing = pings.longestWait(watcher.keyAt(), watcher.paintedAt());
            longestPing = std::max(longestPing, roundPing);
        };
        auto rawLoop = [&] {
            rawSpan = bench::secondsOf([&] { bench::rawRead(raw.handle(), listing); });
            samples.add("raw", rawSpan);
        };
        if (round % 2) {
            rawLoop();
            ours();
        } else {
            ours();
            rawLoop();
        }
        // The same timer in the same loop doing nothing, for as long.
        probe.start();
        const double idleFrom = monotonic();
        waitFor([] { return false; }, span);
        const double idle = probe.stop();
        const double idlePing = pings.longestWait(idleFrom, idleFrom + span);
        samples.add("idle", idle);
        samples.add("idlePing", idlePing);
        std::printf("  round %d: %.0f ms to the last row (raw loop %.0f ms), longest gap %.1f ms "
                    "(idle loop %.1f ms), longest ping %.1f ms (idle loop %.1f ms)\n",
                    round + 1, ms(span), ms(rawSpan), ms(roundGap), ms(idle), ms(roundPing),
                    ms(idlePing));
        std::fflush(stdout);
    }
    qApp->removeEventFilter(&watcher);
    form->close();

    const double ratio = samples.ratio("ours", "raw");
    const std::string rows = rowsText(static_cast<size_t>(lastRows));
    char detail[128];
    std::snprintf(detail, sizeof detail, "%s (%.0f ms against %.0f ms)",
                  bench::times(ratio).c_str(), ms(samples.median("ours")),
                  ms(samples.median("raw")));
    bench::addSummary({"window: command 1 to the last row painted, Ctrl+End at once, " + rows,
                       listing.name, detail, "", "<= 1.5 x", bench::verdict(ratio <= 1.5)});
    char first[64];
    std::snprintf(first, sizeof first, "%.0f ms", ms(samples.median("firstRows")));
    bench::addSummary({"  window: of which from the key to the first rows painted, " + rows,
                       listing.name, first, "", "", ""});
    // What the machine's load alone does to the timer is measured in the same
    // rounds and allowed for: the median round's, so that one hiccup of the
    // idle loop does not excuse a freeze.
    const double idleGap = samples.median("idle");
    const double idlePingWait = samples.median("idlePing");
    const double excess = longestGap - idleGap;
    char gap[128];
    std::snprintf(gap, sizeof gap, "%.1f ms (idle loop %.1f ms, median of the same rounds)",
                  ms(longestGap), ms(idleGap));
    bench::addSummary({"  window: longest event-loop gap on the way, " + rows, listing.name, gap,
                       "", "<= 16 ms over idle", bench::verdict(ms(excess) <= 16)});
    char ping[128];
    std::snprintf(ping, sizeof ping, "%.1f ms (idle loop %.1f ms, median of the same rounds)",
                  ms(longestPing), ms(idlePingWait));
    bench::addSummary({"  window: longest wait for a _NET_WM_PING answer on the way, " + rows,
                       listing.name, ping, "", "<= 16 ms over idle",
                       bench::verdict(ms(longestPing - idlePingWait) <= 16)});
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "%s: run it on an X server (bench/window.sh)\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
    // The bridge turns on once it has found the accessibility bus, as it does for a screen reader.
    waitFor([] { return QAccessible::isActive(); }, 5);
    std::printf("Window on %s, accessibility %s\n", qgetenv("DISPLAY").constData(),
                QAccessible::isActive() ? "on" : "off");
    try {
        // Both sizes, or the one named ("1M", "10M").
        const std::string only = argc > 2 ? argv[2] : "";
        for (const size_t rows : {bench::ProductData::FullRows, bench::ProductData::HugeRows}) {
            if (!only.empty() && only != (rows == bench::ProductData::FullRows ? "1M" : "10M"))
                continue;
            std::printf("%s in the file:\n", rowsText(rows).c_str());
            measure(rows, rows == bench::ProductData::HugeRows ? std::max(2, rounds / 2) : rounds);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "window benchmark: %s\n", failure.what());
        return 1;
    }
    bench::printSummary();
    return 0;
}
