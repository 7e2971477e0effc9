#pragma once

#include "PgHandles.h"

#include <string>

namespace pgtest {

// The throwaway cluster the test fixture started (CDB_PG_CONNECTION), as a
// connection string without a database; empty when the tests run without one.
std::string serverConnection();

// A fresh database on the test server, empty or with the products table made
// from data/schema-postgresql.sql and, when asked, the rows of data/sample.sql;
// dropped again at the end.  Each test has its own, so that they run side by side.
class TestDatabase {
public:
    enum Content { Empty, Schema, SampleRows };
    // On the server of `server` (a connection string without a database).
    explicit TestDatabase(Content content = SampleRows, std::string server = serverConnection());
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return m_name; }
    // The connection string of this database.
    const std::string& connection() const { return m_connection; }
    // Runs SQL through a connection of its own, as another desk would; throws on failure.
    void run(const std::string& sql) const;
    // The rows of a query as text lines, columns separated by "|", NULL as "NULL".
    std::string rows(const std::string& sql) const;

private:
    std::string m_server;
    std::string m_name;
    std::string m_connection;
};

// Another desk's transaction, left open until release() or the end: BEGIN
// and `sql` (such as SELECT ... FOR UPDATE) on a connection of its own.
class OpenTransaction {
public:
    OpenTransaction(const std::string& connection, const std::string& sql);
    void release();

private:
    db::pg::PgConnHandle m_conn;
};

// A cluster of this test's own, made with the fixture's script, for what
// would disturb the other tests on the shared one (a restart); removed at the end.
class OwnCluster {
public:
    OwnCluster();
    ~OwnCluster();
    OwnCluster(const OwnCluster&) = delete;
    OwnCluster& operator=(const OwnCluster&) = delete;

    // A connection string without a database.
    std::string server() const;
    // Stops the server, ending every session, and starts it again.
    void restart() const;

private:
    std::string m_folder;
};

// Writes a link file at `path` leading to the products table of `connection`.
void writeLinkFile(const std::string& path, const std::string& connection);

// The text of a file of the source tree's data folder.
std::string dataFile(const std::string& name);

} // namespace pgtest

// Skips a test when no server was started for the tests.
#define REQUIRE_PG_SERVER()                                                                        \
    do {                                                                                           \
        if (pgtest::serverConnection().empty())                                                    \
            GTEST_SKIP() << "no test server (CDB_PG_CONNECTION is not set)";                       \
    } while (false)
