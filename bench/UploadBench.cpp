// computerdb-link --upload against a plain COPY of the same rows, in the same
// run, on a throwaway local server: the tool's time as a ratio of the plain
// COPY's, and its peak memory.  The plain COPY reads the data file in the
// order the rows were added and sends them as COPY text, then commits; the
// tool runs as its own process, so that its peak is its own.
//   computerdb-upload-bench [ROWS [TOOL]]   (ROWS 10000000, TOOL the built computerdb-link)

#include "Measure.h"
#include "PgHandles.h"
#include "ProductData.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Handed to posix_spawn so that the tool inherits this process's environment.
extern char** environ;

namespace {

const std::string Cluster = "/tmp/computerdb-upload-bench";
// libpq takes a host that starts with a slash as the folder of a Unix socket, so the connections
// go to the server started in Cluster.
const std::string Server = "host=" + Cluster + " user=cdb_test";

void exec(PGconn* conn, const std::string& sql)
{
    const db::pg::PgResult result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    // Tuple results count as success as well, so scripts that hold queries pass.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("bench SQL failed: ") + PQerrorMessage(conn));
}

db::pg::PgConnHandle connection(const std::string& database)
{
    db::pg::PgConnHandle conn(PQconnectdb((Server + " dbname=" + database).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    // Notices are discarded, such as the one that DROP DATABASE IF EXISTS gives for a database
    // that is missing.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

// A fresh database with the products table, as the tool would make it.
void makeDatabase(const std::string& name)
{
    const db::pg::PgConnHandle admin = connection("postgres");
    // The name goes into the SQL unquoted, and the callers pass only fixed names.
    exec(admin.get(), "DROP DATABASE IF EXISTS " + name);
    exec(admin.get(), "CREATE DATABASE " + name);
    std::ifstream schema(std::string(CDB_SOURCE_DIR) + "/data/schema-postgresql.sql");
    // The whole schema file is sent as a single PQexec, which runs all of its statements.
    exec(connection(name).get(), std::string(std::istreambuf_iterator<char>(schema), {}));
}

void appendField(std::string& out, const char* text)
{
    if (!text) {
        // \N is the null marker of COPY text format.
        out += "\\N";
        return;
    }
    // Backslash, newline, carriage return and tab are escaped so COPY doesn't read them as
    // delimiters. For example, "a<tab>b" becomes a, \, t, b.
    for (const char* c = text; *c; ++c) {
        switch (*c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += *c;
        }
    }
}

// The raw loop: every row of the file into one COPY, committed.
size_t plainCopy(const std::string& file, const std::string& database)
{
    const db::pg::PgConnHandle conn = connection(database);
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + file);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* rawStatement = nullptr;
    // ORDER BY rowid reads the rows in the order they were inserted.
    sqlite3_prepare_v2(db.get(),
                       "SELECT code, category, item, warranty, price, stock, sale FROM "
                       "tblProducts ORDER BY rowid",
                       -1, &rawStatement, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> s(rawStatement, &sqlite3_finalize);
    // The copy runs in a transaction, so the timed work ends with the COMMIT.
    exec(conn.get(), "BEGIN");
    const db::pg::PgResult copying(
        PQexec(conn.get(),
               "COPY tblproducts (code, category, item, warranty, price, stock, sale) FROM STDIN"));
    if (PQresultStatus(copying.get()) != PGRES_COPY_IN)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    std::string chunk;
    size_t rows = 0;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        for (int c = 0; c < 7; ++c) {
            if (c)
                chunk += '\t';
            appendField(chunk, reinterpret_cast<const char*>(sqlite3_column_text(s.get(), c)));
        }
        chunk += '\n';
        ++rows;
        // Rows are buffered until the chunk passes 64 KiB. With 50-byte rows that is 1311 rows per
        // send (65550 bytes).
        if (chunk.size() > 1 << 16) {
            PQputCopyData(conn.get(), chunk.data(), static_cast<int>(chunk.size()));
            chunk.clear();
        }
    }
    // The remaining tail is sent, even when it is empty.
    PQputCopyData(conn.get(), chunk.data(), static_cast<int>(chunk.size()));
    PQputCopyEnd(conn.get(), nullptr);
    // The first result after PQputCopyEnd holds the outcome of the COPY.
    const db::pg::PgResult copied(PQgetResult(conn.get()));
    if (PQresultStatus(copied.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    // Results are read until PQgetResult returns null, which leaves the connection idle for the
    // COMMIT.
    while (const db::pg::PgResult more{PQgetResult(conn.get())})
        ;
    exec(conn.get(), "COMMIT");
    return rows;
}

struct ToolRun {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

ToolRun runTool(const std::string& tool, const std::string& database, const std::string& file)
{
    const std::string conninfo = Server + " dbname=" + database;
    std::vector<std::string> arguments = {tool, "--upload", conninfo, file};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // argv points into arguments, which stays alive and unchanged until the spawn.
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolRun run;
    // Both the spawn and the wait are inside the timed lambda, so the tool's process start-up
    // counts toward its time.
    run.seconds = bench::secondsOf([&] {
        pid_t child = 0;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Only the tool's stdout is silenced, and its stderr still reaches the terminal.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        const int spawned =
            posix_spawn(&child, tool.c_str(), &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + tool);
        int status = 0;
        rusage usage{};
        // wait4 reports the resources of this child alone. On Linux, ru_maxrss is given in
        // kilobytes.
        wait4(child, &status, 0, &usage);
        // A child that ends by a signal reports -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKilobytes = usage.ru_maxrss;
    });
    return run;
}

long rowsOn(const std::string& database)
{
    const db::pg::PgConnHandle conn = connection(database);
    const db::pg::PgResult r(PQexec(conn.get(), "SELECT count(*) FROM tblproducts"));
    return std::atol(PQgetvalue(r.get(), 0, 0));
}

} // namespace

int main(int argc, char** argv)
{
    // An argument that isn't a number gives 0 rows.
    const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::string tool = argc > 2 ? argv[2] : CDB_LINK_TOOL;
    const std::string script = std::string(CDB_SOURCE_DIR) + "/scripts/pg-cluster.sh";
    // When the start fails, the program returns before the try block, so no stop is attempted.
    if (std::system(("bash " + script + " start " + Cluster + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "cannot start the benchmark's server\n");
        return 1;
    }
    int exitStatus = 0;
    try {
        const std::string source = bench::ProductData::file(rows);
        makeDatabase("plain");
        // The plain COPY is timed against a fresh "plain" database before the tool runs.
        const double plain = bench::secondsOf([&] { plainCopy(source, "plain"); });
        makeDatabase("upload");
        // The tool replaces its data file by the link: it gets a copy.
        const std::string copy = bench::ProductData::scratchCopy(rows);
        const ToolRun upload = runTool(tool, "upload", copy);
        std::filesystem::remove(copy);
        // Files in the data folder whose name contains .before-link are removed after the tool's
        // run.
        for (const auto& entry : std::filesystem::directory_iterator(bench::ProductData::folder()))
            if (entry.path().filename().string().find(".before-link") != std::string::npos)
                std::filesystem::remove(entry.path());
        // For example, a plain COPY of 20 s and a tool run of 27 s give 1.35, which meets the
        // goal.
        const double ratio = upload.seconds / plain;
        // For example, 81920 KB reported becomes 80.0 MB.
        const double peak = static_cast<double>(upload.peakKilobytes) / 1024.0;
        std::printf("upload of %zu rows: plain COPY %.2f s, computerdb-link --upload %.2f s "
                    "(exit %d, %ld rows on the server), ratio %.2f (goal <= 1.5: %s), peak "
                    "memory %.1f MB (goal <= 100 MB: %s)\n",
                    rows, plain, upload.seconds, upload.status, rowsOn("upload"), ratio,
                    ratio <= 1.5 ? "met" : "NOT MET", peak, peak <= 100 ? "met" : "NOT MET");
        // Only the tool's exit status decides the result, and goals that are not met still return
        // 0.
        exitStatus = upload.status == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        exitStatus = 1;
    }
    // The server is stopped whether or not the try block threw.
    std::system(("bash " + script + " stop " + Cluster + " >/dev/null").c_str());
    return exitStatus;
}
