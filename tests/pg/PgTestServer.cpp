/*
 * Sets up and tears down PostgreSQL fixtures for tests. The connect and exec helpers turn libpq
 * failures into std::runtime_error. OpenTransaction and HeldLock each keep a connection of their
 * own that holds an open transaction or advisory lock 1 until release(). OwnCluster and
 * TransactionPooler drive an external bash script, keyed by a unique /tmp folder that also serves
 * as the socket host. TestDatabase creates a uniquely named database through the postgres database
 * and drops it in its destructor; rows() prints any query result as text. Every destructor here
 * swallows its errors.
 */
#include "PgTestServer.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pgtest {

namespace {

// Throws unless the status is CONNECTION_OK, and puts libpq's own message in the exception text.
db::pg::PgConnHandle connect(const std::string& conninfo)
{
    db::pg::PgConnHandle conn(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to the test server: " +
                                 std::string(PQerrorMessage(conn.get())));
    return conn;
}

// Accepts both result kinds that mean success, with or without rows; any other status throws, with
// the SQL cut to its first 200 characters.
db::pg::PgResult exec(PGconn* conn, const std::string& sql)
{
    db::pg::PgResult result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test SQL failed: " + std::string(PQerrorMessage(conn)) +
                                 " in: " + sql.substr(0, 200));
    return result;
}

} // namespace

std::string serverConnection()
{
    const char* conninfo = std::getenv("CDB_PG_CONNECTION");
    // An unset variable gives an empty string, which REQUIRE_PG_SERVER takes as running without a
    // server.
    return conninfo ? conninfo : "";
}

std::string dataFile(const std::string& name)
{
    std::ifstream file(std::string(CDB_DATA_DIR) + "/" + name);
    if (!file)
        throw std::runtime_error("cannot read data/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

OpenTransaction::OpenTransaction(const std::string& connection, const std::string& sql)
    : m_conn(connect(connection))
{
    exec(m_conn.get(), "BEGIN");
    exec(m_conn.get(), sql);
}

// Sends ROLLBACK only while the connection is held, and the reset makes a second call a no-op.
void OpenTransaction::release()
{
    if (m_conn)
        exec(m_conn.get(), "ROLLBACK");
    m_conn.reset();
}

HeldLock::HeldLock(const std::string& connection)
    : m_conn(connect(connection))
{
    exec(m_conn.get(), "SELECT pg_advisory_lock(1)");
}

bool HeldLock::endTheWaiter(std::chrono::milliseconds limit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    // The do-while runs the query at least once, even with a zero limit, and then polls about
    // every millisecond until the deadline.
    do {
        // The wait and its end are seen from this connection, which holds the
        // lock: the backend cannot get past the lock before it is gone.
        const db::pg::PgResult ended = exec(
            m_conn.get(), "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 10000)) FROM "
                          "pg_stat_activity WHERE datname = current_database() AND "
                          "application_name = 'computerdb' AND wait_event_type = 'Lock' AND "
                          "wait_event = 'advisory'");
        // The count comes back as text; anything but "0" means pg_terminate_backend returned true
        // for at least one waiting backend.
        if (std::string(PQgetvalue(ended.get(), 0, 0)) != "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < giveUp);
    return false;
}

void HeldLock::release()
{
    if (m_conn)
        exec(m_conn.get(), "SELECT pg_advisory_unlock(1)");
    m_conn.reset();
}

namespace {

void runClusterScript(const std::string& action, const std::string& folder)
{
    // The folder argument may carry a second word, as the standby and pooler calls pass, since the
    // script receives the command through the shell.
    const std::string command =
        "bash " + std::string(CDB_PG_CLUSTER_SCRIPT) + " " + action + " " + folder + " >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the test cluster could not " + action + ": " + command);
}

std::string ownClusterFolder()
{
    // Combining the pid with this per-process counter keeps the folders apart, e.g. pid 4242's
    // second call gives /tmp/computerdb-pg-own-4242-1.
    static std::atomic<int> counter{0};
    return "/tmp/computerdb-pg-own-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

} // namespace

OwnCluster::OwnCluster()
    : m_folder(ownClusterFolder())
{
    runClusterScript("start", m_folder);
}

OwnCluster::OwnCluster(StandbyOf standby)
    : m_folder(ownClusterFolder())
{
    runClusterScript("standby", m_folder + " " + standby.primary.m_folder);
}

OwnCluster::~OwnCluster()
{
    try {
        runClusterScript("stop", m_folder);
    } catch (...) {
    }
}

std::string OwnCluster::server() const
{
    // A host that starts with a slash makes libpq connect through the Unix socket in that folder.
    return "host=" + m_folder + " user=cdb_test connect_timeout=10";
}

void OwnCluster::restart() const
{
    runClusterScript("restart", m_folder);
}

void OwnCluster::crash() const
{
    runClusterScript("crash", m_folder);
}

void OwnCluster::halt() const
{
    runClusterScript("halt", m_folder);
}

void OwnCluster::promote() const
{
    runClusterScript("promote", m_folder);
}

TransactionPooler::TransactionPooler(const std::string& host)
    : m_folder(ownClusterFolder() + "-pooler")
{
    runClusterScript("pooler", m_folder + " " + host);
}

TransactionPooler::~TransactionPooler()
{
    try {
        runClusterScript("pooler-stop", m_folder);
    } catch (...) {
    }
}

std::string TransactionPooler::connection(const std::string& database) const
{
    // The pooler listens on the fixed port 6432, so its socket file in the folder is named after
    // that port.
    return "host=" + m_folder + " port=6432 user=cdb_test connect_timeout=10 dbname=" + database;
}

// Example: "host=/tmp/x user=a" gives start 0 and a space at 11, so substr(5, 6) is "/tmp/x". With
// no space, npos as the length takes the rest of the string.
std::string hostOf(const std::string& connection)
{
    const auto start = connection.find("host=");
    if (start == std::string::npos)
        return {};
    const auto end = connection.find(' ', start);
    return connection.substr(start + 5, end == std::string::npos ? end : end - start - 5);
}

void writeLinkFile(const std::string& path, const std::string& connection)
{
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owning the handle before checking the result closes it even when the open fails.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> file(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot make the link file " + path);
    sqlite3_stmt* statement = nullptr;
    const char* sql = "CREATE TABLE tblProducts_link (connection TEXT NOT NULL, remote_table TEXT "
                      "NOT NULL);";
    // CREATE TABLE fails if the table already exists, so the path must name a new or empty file.
    if (sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(raw, "INSERT INTO tblProducts_link VALUES (?, 'tblproducts')", -1,
                           &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot write the link file " + path);
    // SQLITE_TRANSIENT makes SQLite copy the text before binding it.
    sqlite3_bind_text(statement, 1, connection.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw std::runtime_error("cannot write the link file " + path);
}

TestDatabase::TestDatabase(Content content, std::string server)
    : m_server(std::move(server))
{
    static std::atomic<int> counter{0};
    // The name is an unquoted identifier built from the pid and a counter, so that parallel tests
    // never collide.
    m_name = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const db::pg::PgConnHandle admin = connect(m_server + " dbname=postgres");
    exec(admin.get(), "CREATE DATABASE " + m_name);
    // This must be set before run(), which connects through it; Schema loads only the schema, and
    // SampleRows adds the sample rows.
    m_connection = m_server + " dbname=" + m_name;
    if (content != Empty)
        run(dataFile("schema-postgresql.sql"));
    if (content == SampleRows)
        run(dataFile("sample.sql"));
}

TestDatabase::~TestDatabase()
{
    try {
        const db::pg::PgConnHandle admin = connect(m_server + " dbname=postgres");
        // FORCE ends sessions still attached, such as an OpenTransaction that was never released,
        // which would otherwise block the drop.
        exec(admin.get(), "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
    } catch (...) {
    }
}

void TestDatabase::run(const std::string& sql) const
{
    const db::pg::PgConnHandle conn = connect(m_connection);
    exec(conn.get(), sql);
}

std::string TestDatabase::rows(const std::string& sql) const
{
    return pgtest::rows(m_connection, sql);
}

// A result with two columns, 1 and NULL, gives "1|NULL\n"; a result with no rows gives an empty
// string.
std::string rows(const std::string& connection, const std::string& sql)
{
    const db::pg::PgConnHandle conn = connect(connection);
    const db::pg::PgResult result = exec(conn.get(), sql);
    std::string text;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            text += c ? "|" : "";
            text += PQgetisnull(result.get(), r, c) ? "NULL" : PQgetvalue(result.get(), r, c);
        }
        text += "\n";
    }
    return text;
}

} // namespace pgtest
