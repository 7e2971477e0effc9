// The server engine against the raw libpq loop, in the same iterations: the
// first 50 rows, the full fetch, a grid post and the memory per row, on a
// local throwaway server with 1,000,000 products.  Run by scripts/bench.sh
// (as root the server runs as the postgres user).

#include "AccessDialect.h"
#include "CommandStatements.h"
#include "Measure.h"
#include "PgConnection.h"
#include "PgHandles.h"
#include "RoundTripProxy.h"
#include "RowStore.h"
#include "SlabPool.h"
#include "TableWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <variant>

namespace {

constexpr int Rows = 1'000'000;
// A folder of this run's own: another run of the benchmark (another build on
// the same machine) would otherwise take the server away in the middle.
const std::string Cluster = "/tmp/computerdb-pg-bench-" + std::to_string(getpid());
const std::string Connection = "host=" + Cluster + " user=cdb_test dbname=bench";

struct Statement {
    const char* name;
    const char* sql;
};
const Statement Statements[] = {
    {"price<100", commands::N1},
    {"like %e%", "SELECT item FROM tblProducts WHERE item LIKE \"%e%\""},
    {"select *", "SELECT * FROM tblProducts"},
    {"group by", commands::N10},
};

void exec(PGconn* conn, const std::string& sql)
{
    const db::pg::PgResult result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("bench SQL failed: ") + PQerrorMessage(conn));
}

db::pg::PgConnHandle rawConnection()
{
    db::pg::PgConnHandle conn(PQconnectdb(Connection.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    return conn;
}

// A fresh server with the products, made once per run.
void startServer()
{
    const std::string script = std::string(CDB_SOURCE_DIR) + "/scripts/pg-cluster.sh";
    if (std::system(("bash " + script + " start " + Cluster + " >/dev/null").c_str()) != 0)
        throw std::runtime_error("cannot start the benchmark's server");
    db::pg::PgConnHandle admin(
        PQconnectdb(("host=" + Cluster + " user=cdb_test dbname=postgres").c_str()));
    exec(admin.get(), "CREATE DATABASE bench");
    const db::pg::PgConnHandle conn = rawConnection();
    std::ifstream schema(std::string(CDB_SOURCE_DIR) + "/data/schema-postgresql.sql");
    exec(conn.get(), std::string(std::istreambuf_iterator<char>(schema), {}));
    // Fixed values: a tenth of the prices under 100, names of 14 to 30 characters.
    exec(conn.get(),
         "INSERT INTO tblproducts SELECT 'P' || lpad(i::text, 7, '0'), "
         "(ARRAY['Cab','BAT','BAG','PRI','TAB','MON','KEY','STO','NET','LAP'])[i % 10 + 1], "
         "'Item ' || i || CASE WHEN i % 3 = 0 THEN ' deluxe edition' ELSE ' basic' END, "
         "CASE WHEN i % 7 = 0 THEN NULL ELSE i % 4 END, "
         "((i::bigint * 7919) % 100000) / 100.0 * CASE WHEN i % 10 = 0 THEN 1 ELSE 10 END, "
         "i % 50, i % 2 FROM generate_series(1, " +
             std::to_string(Rows) + ") AS i");
    exec(conn.get(), "VACUUM ANALYZE tblproducts");
}

void stopServer()
{
    const std::string script = std::string(CDB_SOURCE_DIR) + "/scripts/pg-cluster.sh";
    std::system(("bash " + script + " stop " + Cluster + " >/dev/null").c_str());
}

// The raw loop: single-row mode, every column of every row looked at.
size_t rawRows(PGconn* conn, const std::string& sql, size_t limit)
{
    PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQsetSingleRowMode(conn);
    size_t rows = 0;
    size_t bytes = 0;
    while (rows < limit) {
        const db::pg::PgResult row(PQgetResult(conn));
        if (!row || PQresultStatus(row.get()) != PGRES_SINGLE_TUPLE)
            break;
        for (int c = 0; c < PQnfields(row.get()); ++c)
            bytes += static_cast<size_t>(PQgetlength(row.get(), 0, c)) +
                     (PQgetvalue(row.get(), 0, c)[0] != 0);
        ++rows;
    }
    benchmark::DoNotOptimize(bytes);
    return rows;
}

void finishRaw(PGconn* conn, bool cancel)
{
    if (cancel) {
        const db::pg::PgCancelHandle handle(PQgetCancel(conn));
        char error[256];
        PQcancel(handle.get(), error, sizeof error);
    }
    while (const db::pg::PgResult rest{PQgetResult(conn)}) {
    }
}

size_t ourRows(db::pg::PgConnection& ours, const char* sql, size_t limit,
               std::unique_ptr<db::EngineStatement>& statement,
               std::unique_ptr<db::RowStore>& store)
{
    statement = ours.prepare(sql);
    store = std::make_unique<db::RowStore>(static_cast<int>(statement->columns().size()),
                                           statement->keyParts());
    size_t rows = 0;
    while (rows < limit && !statement->done())
        rows += statement->fetchInto(*store, std::min<size_t>(limit - rows, 4096));
    return rows;
}

void compare(benchmark::State& state, const Statement& statement, size_t limit,
             const std::string& measure, double goal)
{
    db::pg::PgConnection ours(Connection, "tblproducts");
    const db::pg::PgConnHandle raw = rawConnection();
    const std::string serverSql = db::pg::translateAccessSql(statement.sql, "\"tblproducts\"").sql;
    bench::Samples samples;
    bool oursFirst = true;
    for (auto _ : state) {
        auto runOurs = [&] {
            std::unique_ptr<db::RowStore> store;
            std::unique_ptr<db::EngineStatement> s;
            samples.add("ours",
                        bench::secondsOf([&] { ourRows(ours, statement.sql, limit, s, store); }));
            // A listing given up is cancelled, and its rows go, outside the time.
            s.reset();
            store.reset();
        };
        auto runRaw = [&] {
            samples.add("raw", bench::secondsOf([&] { rawRows(raw.get(), serverSql, limit); }));
            finishRaw(raw.get(), limit < Rows);
        };
        if (oursFirst) {
            runOurs();
            runRaw();
        } else {
            runRaw();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    const double ratio = samples.ratio("ours", "raw");
    state.counters["ratio"] = ratio;
    state.counters["raw_ms"] = samples.median("raw") * 1000;
    bench::addSummary({measure, statement.name, bench::times(ratio), "", "≤ " + bench::times(goal),
                       bench::verdict(ratio <= goal)});
}

void firstRows(benchmark::State& state, const Statement* statement)
{
    compare(state, *statement, 50, "server: first 50 rows in the store", 1.25);
}

void fullFetch(benchmark::State& state, const Statement* statement)
{
    compare(state, *statement, Rows, "server: full fetch", 1.3);
}

// A product found by its item, as a listing shows it, with its key.
struct Listed {
    std::vector<db::Value> original;
    std::vector<db::Value> key;
};

std::optional<Listed> listed(db::pg::PgConnection& ours, int n)
{
    const auto s = ours.prepare("SELECT item, price FROM tblProducts WHERE item = ?");
    s->bindText(1, "Item " + std::to_string(n) + " basic");
    db::RowStore store(2, s->keyParts());
    s->fetchInto(store, 10);
    if (store.rowCount() != 1)
        return std::nullopt;
    return Listed{store.row(0), store.key(0)};
}

std::string text(const db::Value& value)
{
    return std::get<std::string>(value);
}

// The same change as the grid's post, as one plain statement of the raw
// loop: found by the key and the shown originals, the row returned.
void rawPost(PGconn* conn, const Listed& row, const std::string& price)
{
    const std::string item = text(row.original[0]);
    const std::string code = text(row.key[0]);
    const std::string old = text(row.original[1]);
    const char* values[] = {item.c_str(), price.c_str(), code.c_str(), item.c_str(), old.c_str()};
    const db::pg::PgResult result(PQexecParams(
        conn,
        "UPDATE \"tblproducts\" SET \"item\" = $1, \"price\" = $2 WHERE \"code\" = $3 AND "
        "\"item\"::text = $4 AND \"price\" = $5 RETURNING \"item\", \"price\", \"code\"",
        5, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
        throw std::runtime_error(std::string("the raw post failed: ") + PQerrorMessage(conn));
}

// The raw post with what the outcome rule adds on the server: its
// transaction, setting and mark, in one pipeline as ours sends them.  Ours
// against it is the cost of the engine itself.
void rawMarkedPost(PGconn* conn, const Listed& row, const std::string& price, int n)
{
    const std::string item = text(row.original[0]);
    const std::string code = text(row.key[0]);
    const std::string old = text(row.original[1]);
    char mark[40];
    std::snprintf(mark, sizeof mark, "00000000-0000-4000-8000-%012d", n);
    const char* values[] = {item.c_str(), price.c_str(), code.c_str(), item.c_str(),
                            old.c_str(),  mark,          nullptr};
    auto send = [conn](const char* sql, int count = 0, const char* const* given = nullptr) {
        PQsendQueryParams(conn, sql, count, nullptr, given, nullptr, nullptr, 0);
    };
    PQenterPipelineMode(conn);
    send("BEGIN ISOLATION LEVEL READ COMMITTED");
    send("SELECT pg_backend_pid(), set_config('lock_timeout', '5s', true)");
    send("WITH changed AS (UPDATE \"tblproducts\" SET \"item\" = $1, \"price\" = $2 WHERE "
         "\"code\" = $3 AND \"item\"::text = $4 AND \"price\" = $5 RETURNING \"item\", "
         "\"price\", \"code\"), mark AS (INSERT INTO \"computerdb_outcome_marks\" (mark) "
         "SELECT $6::uuid FROM changed), gone AS (DELETE FROM \"computerdb_outcome_marks\" "
         "WHERE mark = $7::uuid) SELECT * FROM changed",
         7, values);
    send("COMMIT");
    PQpipelineSync(conn);
    for (int ended = 0; ended < 4;) {
        const db::pg::PgResult result(PQgetResult(conn));
        if (!result) {
            ++ended;
            continue;
        }
        if (PQresultStatus(result.get()) == PGRES_FATAL_ERROR)
            throw std::runtime_error(std::string("the raw marked post failed: ") +
                                     PQerrorMessage(conn));
    }
    const db::pg::PgResult sync(PQgetResult(conn));
    PQexitPipelineMode(conn);
}

void ourPost(db::TableWriter& writer, const Listed& row, const std::string& price)
{
    std::vector<db::Value> changed = row.original;
    changed[1] = price;
    writer.updateRow(row.key, row.original, changed);
}

// Round trips of one post each, counted on the wire by a go-between.
std::pair<int, int> roundTripsOfAPost(int n)
{
    const std::string folder = Cluster + "-trips";
    bench::RoundTripProxy proxy(Cluster, folder, 5432);
    const std::string through = "host=" + folder + " user=cdb_test dbname=bench";
    db::pg::PgConnection ours(through, "tblproducts");
    const auto writer = ours.tableWriter("tblproducts", {"item", "price"});
    db::pg::PgConnHandle raw(PQconnectdb(through.c_str()));
    if (PQstatus(raw.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(raw.get()));
    // Rows not changed yet (a third of the items are named otherwise).
    std::vector<Listed> rows;
    for (; rows.size() < 3 && n < Rows; ++n)
        if (auto row = listed(ours, n))
            rows.push_back(std::move(*row));
    if (rows.size() < 3)
        throw std::runtime_error("the round trips' rows are not there");
    const Listed* first = &rows[0];
    const Listed* second = &rows[1];
    const Listed* third = &rows[2];
    // The first change makes the connection for changes: not counted.
    ourPost(*writer, *first, "3.5");
    // A writer of its own, as each listing of the grid has: the table's
    // description is already known on this connection, so it costs no trip.
    proxy.reset();
    ourPost(*ours.tableWriter("tblproducts", {"item", "price"}), *second, "3.5");
    const int oursTrips = proxy.roundTrips();
    proxy.reset();
    rawPost(raw.get(), *third, "3.5");
    return {oursTrips, proxy.roundTrips()};
}

void post(benchmark::State& state)
{
    db::pg::PgConnection ours(Connection, "tblproducts");
    const auto writer = ours.tableWriter("tblproducts", {"item", "price"});
    const db::pg::PgConnHandle raw = rawConnection();
    bench::Samples samples;
    int turn = 0;
    int n = 500000;
    for (auto _ : state) {
        // Each its own row, found outside the time, as the grid has it listed.
        // A third of the items are named otherwise: the next that is found.
        auto next = [&] {
            std::optional<Listed> row;
            while (!row && n < Rows)
                row = listed(ours, n++);
            return row;
        };
        const std::optional<Listed> forOurs = next();
        const std::optional<Listed> forRaw = next();
        const std::optional<Listed> forRawMarked = next();
        if (!forOurs || !forRaw || !forRawMarked)
            continue;
        const std::function<void()> contenders[] = {
            [&] {
                samples.add("ours", bench::secondsOf([&] { ourPost(*writer, *forOurs, "1.25"); }));
            },
            [&] {
                samples.add("raw", bench::secondsOf([&] { rawPost(raw.get(), *forRaw, "1.25"); }));
            },
            [&] {
                samples.add("raw marked", bench::secondsOf([&] {
                                rawMarkedPost(raw.get(), *forRawMarked, "1.25", n);
                            }));
            },
        };
        // Each goes first in turn, so that none gains by the order.
        for (int c = 0; c < 3; ++c)
            contenders[(c + turn) % 3]();
        ++turn;
    }
    if (samples.median("ours") <= 0) {
        // No lookup found its row: nothing was timed, and a ratio of nothing would pass.
        state.SkipWithError("no post found its row");
        bench::addSummary({"server: grid post against the same raw UPDATE", "1,000,000 rows",
                           "not measured", "", "≤ 1.2 x", bench::verdict(false)});
        return;
    }
    const auto [oursTrips, rawTrips] = roundTripsOfAPost(n);
    const double ratio = samples.ratio("ours", "raw");
    state.counters["ratio"] = ratio;
    state.counters["ours_ms"] = samples.median("ours") * 1000;
    state.counters["raw_ms"] = samples.median("raw") * 1000;
    state.counters["ours_round_trips"] = oursTrips;
    state.counters["raw_round_trips"] = rawTrips;
    state.counters["marked_ratio"] = samples.ratio("ours", "raw marked");
    state.counters["raw_marked_ms"] = samples.median("raw marked") * 1000;
    char trips[96];
    std::snprintf(trips, sizeof trips, "%s (%.2f ms; round trips %d, raw %d)",
                  bench::times(ratio).c_str(), samples.median("ours") * 1000, oursTrips, rawTrips);
    bench::addSummary({"server: grid post against the same raw UPDATE", "1,000,000 rows", trips, "",
                       "≤ 1.2 x", bench::verdict(ratio <= 1.2)});
    std::snprintf(trips, sizeof trips, "%s (raw with the mark %.2f ms)",
                  bench::times(samples.ratio("ours", "raw marked")).c_str(),
                  samples.median("raw marked") * 1000);
    bench::addSummary({"server: grid post against a raw pipeline with the same mark",
                       "1,000,000 rows", trips, "", "", ""});
}

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

void memory(benchmark::State& state)
{
    db::pg::PgConnection ours(Connection, "tblproducts");
    double perRow = 0;
    for (auto _ : state) {
        db::SlabPool::trim();
        const long before = residentBytes();
        const auto s = ours.prepare("SELECT item, price FROM tblProducts");
        // With room for the key each row brings along, as a listing keeps it.
        auto store = std::make_unique<db::RowStore>(2, s->keyParts());
        while (!s->done())
            s->fetchInto(*store, 4096);
        perRow =
            static_cast<double>(residentBytes() - before) / static_cast<double>(store->rowCount());
    }
    state.counters["bytes_per_row"] = perRow;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f B/row", perRow);
    bench::addSummary({"server: memory for all 1,000,000 rows", "SELECT item, price", text, "",
                       "≤ 64 B/row", bench::verdict(perRow <= 64)});
}

} // namespace

int main(int argc, char** argv)
{
    try {
        startServer();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        stopServer();
        return 1;
    }
    for (const Statement& s : Statements) {
        benchmark::RegisterBenchmark(("FirstRows/" + std::string(s.name)).c_str(), firstRows, &s)
            ->Iterations(200)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("FullFetch/" + std::string(s.name)).c_str(), fullFetch, &s)
            ->Iterations(6)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Post", post)->Iterations(200)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MemoryPerRow", memory)->Iterations(1);
    benchmark::Initialize(&argc, argv);
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        // Said, and the server removed, rather than left running.
        std::fprintf(stderr, "server benchmark: %s\n", e.what());
        stopServer();
        return 1;
    }
    benchmark::Shutdown();
    bench::printSummary();
    stopServer();
    return 0;
}
