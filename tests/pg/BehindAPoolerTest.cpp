// The program behind pgbouncer in transaction mode, where consecutive
// transactions of one client may run on different server connections, and a
// server connection serves other clients in between: a row held at another
// desk is waited for the program's own 5 s and shown as held, and no other
// client of the pool meets the program's settings.

#include "DbError.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "StatementWait.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using db::Value;
using Clock = std::chrono::steady_clock;

class SeenCauses : public db::StatementWait {
public:
    std::set<db::WaitCause> causes;

    bool keepWaiting(db::WaitCause cause, const std::string&, std::chrono::milliseconds) override
    {
        causes.insert(cause);
        return true;
    }
};

TEST(BehindAPooler, HeldRowIsWaitedForFiveSecondsAndOurSettingsStayOurs)
{
    REQUIRE_PG_SERVER();
    const pgtest::TestDatabase database;
    const pgtest::TransactionPooler pooler(pgtest::hostOf(database.connection()));
    const std::string link = pooler.connection(database.name());
    pgtest::OpenTransaction held(database.connection(),
                                 "SELECT * FROM tblproducts WHERE code = 'CAB001' FOR UPDATE");

    db::pg::PgConnection desk(link, "tblproducts");
    SeenCauses wait;
    desk.setWait(&wait);
    const auto writer = desk.tableWriter("tblproducts", {"code", "price"});
    // Other transactions of the desk first, so that the post is not its first
    // on whatever server connection it gets.
    for (int i = 0; i < 3; ++i)
        writer->update({Value(std::string("CAB002")), Value(std::string("8.9900"))},
                       {Value(std::string("CAB002")), Value(std::string("8.9900"))});
    const auto start = Clock::now();
    std::optional<db::ErrorKind> kind;
    std::string message;
    try {
        writer->update({Value(std::string("CAB001")), Value(std::string("12.5000"))},
                       {Value(std::string("CAB001")), Value(std::string("99"))});
    } catch (const db::Error& e) {
        kind = e.kind();
        message = e.what();
    }
    const auto waited = Clock::now() - start;
    held.release();
    EXPECT_EQ(kind, db::ErrorKind::Busy) << message;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    // The lock timeout's 5 s and the pooler's own time; far from the server's default of none.
    EXPECT_LT(waited, std::chrono::seconds(9));
    EXPECT_TRUE(wait.causes.count(db::WaitCause::OtherDesk))
        << "the held row was not shown as held";
    EXPECT_EQ(database.rows("SELECT price FROM tblproducts WHERE code = 'CAB001'"), "12.5000\n");

    // Two clients at once, each in a transaction, hold both server connections
    // of the pool: neither meets the desk's lock timeout.
    std::vector<db::pg::PgConnHandle> clients;
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back(PQconnectdb(link.c_str()));
        ASSERT_EQ(PQstatus(clients.back().get()), CONNECTION_OK);
        const db::pg::PgResult begun(PQexec(clients.back().get(), "BEGIN"));
    }
    std::set<int> backends;
    for (const db::pg::PgConnHandle& client : clients) {
        const db::pg::PgResult shown(
            PQexec(client.get(), "SELECT current_setting('lock_timeout'), pg_backend_pid()"));
        ASSERT_EQ(PQresultStatus(shown.get()), PGRES_TUPLES_OK);
        EXPECT_STREQ(PQgetvalue(shown.get(), 0, 0), "0");
        backends.insert(std::atoi(PQgetvalue(shown.get(), 0, 1)));
    }
    EXPECT_EQ(backends.size(), 2u) << "the two clients shared a server connection";
}

} // namespace
