// The server engine against the raw libpq loop, in the same iterations: the
// first 50 rows, the full fetch, a grid post and the memory per row, on a
// local throwaway server with 1,000,000 products.  Run by scripts/bench.sh
// (as root the server runs as the postgres user).

#include "AccessDialect.h"
#include "CommandStatements.h"
#include "Measure.h"
#include "PgConnection.h"
#include "PgHandles.h"
#include "RowStore.h"
#include "SlabPool.h"
#include "TableWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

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

void post(benchmark::State& state)
{
    db::pg::PgConnection ours(Connection, "tblproducts");
    const auto writer = ours.tableWriter("tblproducts", {"item", "price"});
    std::vector<double> times;
    int n = 0;
    for (auto _ : state) {
        const std::string item = "Item " + std::to_string(500000 + n) + " basic";
        const auto s = ours.prepare("SELECT item, price FROM tblProducts WHERE item = ?");
        s->bindText(1, item);
        db::RowStore store(2, s->keyParts());
        s->fetchInto(store, 10);
        if (store.rowCount() != 1) {
            ++n;
            continue;
        }
        const std::vector<db::Value> original = store.row(0);
        std::vector<db::Value> changed = original;
        changed[1] = std::string("1.25");
        const std::vector<db::Value> key = store.key(0);
        times.push_back(bench::secondsOf([&] { writer->updateRow(key, original, changed); }));
        ++n;
    }
    if (times.empty()) {
        // No lookup found its one row: nothing was timed, and 0 ms would pass.
        state.SkipWithError("no post found its row");
        bench::addSummary({"server: grid post, found by item and price", "1,000,000 rows",
                           "not measured", "", "≤ 5 ms", bench::verdict(false)});
        return;
    }
    std::sort(times.begin(), times.end());
    const double ms = times[times.size() / 2] * 1000;
    state.counters["post_ms"] = ms;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", ms);
    bench::addSummary({"server: grid post, found by item and price", "1,000,000 rows", text, "",
                       "≤ 5 ms", bench::verdict(ms <= 5)});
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
