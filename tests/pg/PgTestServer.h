#pragma once

#include "DbError.h"
#include "PgHandles.h"

#include <chrono>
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

// The rows of a query on a connection of its own, as TestDatabase::rows gives them.
std::string rows(const std::string& connection, const std::string& sql);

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
    // A standby of `primary`, copied with pg_basebackup -R and streaming from it.
    struct StandbyOf {
        const OwnCluster& primary;
    };
    explicit OwnCluster(StandbyOf standby);
    ~OwnCluster();
    OwnCluster(const OwnCluster&) = delete;
    OwnCluster& operator=(const OwnCluster&) = delete;

    // A connection string without a database.
    std::string server() const;
    // The folder of the server's socket, as a connection's host.
    const std::string& host() const { return m_folder; }
    // Stops the server, ending every session, and starts it again.
    void restart() const;
    // Stops the server at once, as a crash would (what was not yet on disk
    // is lost), and starts it again.
    void crash() const;
    // Stops the server at once and leaves it stopped.
    void halt() const;
    // A standby becomes a primary.
    void promote() const;

private:
    std::string m_folder;
};

// pgbouncer in transaction mode in front of the server of `host` (the folder
// of its socket), with two server connections for all its clients; stopped
// at the end.
class TransactionPooler {
public:
    explicit TransactionPooler(const std::string& host);
    ~TransactionPooler();
    TransactionPooler(const TransactionPooler&) = delete;
    TransactionPooler& operator=(const TransactionPooler&) = delete;

    // A connection string to `database` through the pooler.
    std::string connection(const std::string& database) const;

private:
    std::string m_folder;
};

// The folder of the socket of the server a connection string names.
std::string hostOf(const std::string& connection);

// Advisory lock 1 of a database, held on a connection of its own until
// release() or the end.  A trigger of the test that asks for the lock makes the
// program's statement wait right there, so that a fault lands there for sure.
class HeldLock {
public:
    explicit HeldLock(const std::string& connection);
    // Once a backend of the program waits for the lock (up to `limit`), ends
    // it and waits until it is gone; false when none came to wait.
    bool endTheWaiter(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void release();

private:
    db::pg::PgConnHandle m_conn;
};

// What the program says of a change, against what the table then holds.
enum class Said { Saved, NotSaved, MayOrMayNot };

struct Tally {
    int saved = 0;
    int notSaved = 0;
    int unknown = 0;
    int untrue = 0;

    void count(Said said, bool wasSaved, bool wasNotSaved)
    {
        switch (said) {
        case Said::Saved:
            ++saved;
            untrue += !wasSaved;
            break;
        case Said::NotSaved:
            ++notSaved;
            untrue += !wasNotSaved;
            break;
        case Said::MayOrMayNot:
            ++unknown;
            untrue += !wasSaved && !wasNotSaved;
            break;
        }
    }
};

// Runs the change; what the user is then told.
template <typename Change> Said attempt(Change&& change)
{
    try {
        change();
        return Said::Saved;
    } catch (const db::Error& e) {
        return e.kind() == db::ErrorKind::OutcomeUnknown ? Said::MayOrMayNot : Said::NotSaved;
    }
}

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
