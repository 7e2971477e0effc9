// While a listing's million rows still arrive: a second command, on a machine
// whose every processor is busy, stops the first listing on the server, and
// nothing of that reaches the second; a post runs at once, without reading
// the rest of the listing first.

#include "CommandStatements.h"
#include "DbError.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "ProgramDesk.h"
#include "RowSet.h"
#include "RowStore.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Busy loops on every processor for as long as it lives.
class BusyMachine {
public:
    BusyMachine()
    {
        // hardware_concurrency() returns 0 when the count is unknown, so at least one loop is
        // started.
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < processors; ++i)
            m_loops.emplace_back([this] {
                // volatile keeps the compiler from dropping the stores, so each thread really
                // spins instead of idling.
                volatile unsigned long spins = 0;
                // Relaxed order is enough: the loop only has to see the flag eventually, and join
                // in the destructor orders everything else.
                while (!m_stop.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
    }
    ~BusyMachine()
    {
        // The flag must be set before joining, or each join would wait on a loop that never ends.
        m_stop = true;
        for (std::thread& loop : m_loops)
            loop.join();
    }
    // Each thread captures this and reads m_stop through it, so the object must stay where it was
    // built.
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
};

// Fifty rounds each start command N1's listing and then run N2 on the same desk under full load; a
// db::Error or a wrong row count counts as a failure.
TEST(SecondCommand, WhileTheFirstListingStillArrivesMeetsNoError)
{
    REQUIRE_PG_SERVER();
    const pgtest::TestDatabase database;
    // A million rows keep the first listing arriving while the second command runs.
    database.run("INSERT INTO tblproducts (code, item, price) SELECT 'X' || i, 'x', 1 FROM "
                 "generate_series(1, 1000000) AS i");
    // rows() returns the server's text, such as "42\n", which is why the count is compared with
    // "\n" appended.
    const std::string expected =
        database.rows("SELECT count(*) FROM tblproducts WHERE price between 200 and 2000");
    // The process id keeps concurrent test runs from sharing one link file.
    const std::string link =
        (std::filesystem::temp_directory_path() /
         ("computerdb-second-command-" + std::to_string(::getpid()) + ".accdb"))
            .string();
    pgtest::writeLinkFile(link, database.connection());
    {
        pgtest::Desk desk(link);
        const BusyMachine busy;
        int failures = 0;
        std::string first;
        constexpr int Rounds = 50;
        for (int round = 0; round < Rounds; ++round) {
            try {
                desk.prepare(commands::N1, {});
                desk.query.Open();
                const db::RowSet& second = desk.open(commands::N2);
                if (std::to_string(second.rowCount()) + "\n" != expected)
                    throw db::Error("the second listing has " + std::to_string(second.rowCount()) +
                                    " rows");
            } catch (const db::Error& e) {
                // Post-increment keeps only the first failure's message.
                if (failures++ == 0)
                    first = e.what();
            }
        }
        EXPECT_EQ(failures, 0) << "of " << Rounds << ", the first: " << first;
    }
    std::filesystem::remove(link);
}

TEST(PostWhileAListingArrives, RunsAtOnceAndTheListingGoesOn)
{
    REQUIRE_PG_SERVER();
    const pgtest::TestDatabase database;
    database.run("INSERT INTO tblproducts (code, item, price) SELECT 'X' || i, 'x', 1 FROM "
                 "generate_series(1, 1000000) AS i");
    const std::string rows = database.rows("SELECT count(*) FROM tblproducts WHERE price < 100");
    db::pg::PgConnection desk(database.connection(), "tblproducts");
    // The listing is prepared on the same connection that later posts the update.
    const auto listing = desk.prepare(commands::N1);
    db::RowStore store(2);
    // Exactly 100 rows back means only the first batch was read before the post.
    ASSERT_EQ(listing->fetchInto(store, 100), 100u);
    // The first list matches the row as stored, 12.5000; the second holds the new price, which is
    // checked below as 13.0000.
    desk.tableWriter("tblproducts", {"code", "price"})
        ->update({db::Value(std::string("CAB001")), db::Value(std::string("12.5000"))},
                 {db::Value(std::string("CAB001")), db::Value(std::string("13"))});
    // The listing's backend is still sending: its rest was not read for the post.
    EXPECT_EQ(
        database.rows("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                      "'computerdb' AND datname = current_database() AND state = 'active' AND "
                      "query LIKE 'SELECT%item%'"),
        "1\n");
    EXPECT_EQ(database.rows("SELECT price FROM tblproducts WHERE code = 'CAB001'"), "13.0000\n");
    // The rest is drained in batches of 100000 until done(), so the store's count must equal the
    // server's count.
    while (!listing->done())
        listing->fetchInto(store, 100000);
    EXPECT_EQ(std::to_string(store.rowCount()) + "\n", rows);
}

} // namespace
