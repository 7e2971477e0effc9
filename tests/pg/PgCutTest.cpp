// The connection cut at random moments of a change, again and again: what the
// engine says of each change is never untrue, nothing it acknowledged is
// lost, and nothing is saved twice.

#include "CommandStatements.h"
#include "DbError.h"
#include "ParameterMarkers.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

namespace {

using db::Value;

using pgtest::attempt;
using pgtest::Said;
using pgtest::Tally;

// Cuts every connection of the program to `database` after `delay`.
std::thread cutAfter(pgtest::TestDatabase& database, std::chrono::microseconds delay)
{
    // The lambda captures `database` by reference, so the caller must join before the database is
    // gone. Only backends whose application_name is computerdb are terminated, and the call waits
    // up to 10000 ms for each to end.
    return std::thread([&database, delay] {
        std::this_thread::sleep_for(delay);
        database.run("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                     "datname = current_database() AND application_name = 'computerdb'");
    });
}

class Cuts : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        m_desk = std::make_unique<db::pg::PgConnection>(m_database->connection(), "tblproducts");
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    std::unique_ptr<db::pg::PgConnection> m_desk;
};

TEST_F(Cuts, DuringCommand13)
{
    // Enough rows that the statement runs for some milliseconds.
    m_database->run("INSERT INTO tblproducts (code, category, item, price) SELECT 'X' || i, "
                    "'BAG', 'x', i % 1000 + 0.5 FROM generate_series(1, 1500) AS i");
    const char* sum = "SELECT sum(price) FROM tblproducts WHERE category = 'BAG'";
    const char* raised =
        "SELECT sum(round(price * 1.05, 4)) FROM tblproducts WHERE category = 'BAG'";
    // A fixed seed repeats the same cut delays on every run.
    std::mt19937 random(20261217);
    Tally tally;
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        const std::string before = m_database->rows(sum);
        // The sum the category would have if the statement's change were applied once, read before
        // any cut.
        const std::string ifSaved = m_database->rows(raised);
        // A delay of 0 to 29999 µs lands the cut before, during or after the statement.
        std::thread cut = cutAfter(*m_database, std::chrono::microseconds(random() % 30000));
        const Said said = attempt([&] {
            const auto s = m_desk->prepare(db::replaceParameterMarkers(commands::N13).sql);
            s->bindText(1, "BAG");
            s->execute();
        });
        cut.join();
        const std::string after = m_database->rows(sum);
        // Tally sorts each round by what was said and which state the table ended in; only its
        // untrue count is asserted.
        tally.count(said, after == ifSaved, after == before);
        // Any sum other than these two means the change was applied twice or only in part.
        EXPECT_TRUE(after == before || after == ifSaved) << "applied twice, or in part";
    }
    std::printf("server cuts: %d cuts during command 13: %d saved, %d not saved, %d may or may "
                "not have been, %d untrue\n",
                Rounds, tally.saved, tally.notSaved, tally.unknown, tally.untrue);
    EXPECT_EQ(tally.untrue, 0);
}

// A grid post by the shown values (`byKey` false) or, as a listed row is
// posted, by its key too, cut at random moments 40 times.
void postCutAgainAndAgain(pgtest::TestDatabase& database, db::pg::PgConnection& desk, bool byKey)
{
    // The COMMIT takes a few milliseconds, so that cuts land there too.
    database.run("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "PERFORM pg_sleep(0.005); RETURN NULL; END $$; "
                 "CREATE CONSTRAINT TRIGGER slow AFTER UPDATE ON tblproducts DEFERRABLE "
                 "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    const auto writer = desk.tableWriter("tblproducts", {"code", "price"});
    // A seed of its own, so these delays differ from those of command 13.
    std::mt19937 random(20261218);
    Tally tally;
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        const std::string before =
            database.rows("SELECT price FROM tblproducts WHERE code = 'CAB001'");
        // A new price each round, for example 100.0000 in round 0, so a saved post can't be
        // mistaken for an earlier round's.
        const std::string price = std::to_string(round + 100) + ".0000";
        std::thread cut = cutAfter(database, std::chrono::microseconds(random() % 12000));
        const Said said = attempt([&] {
            // Drops the newline of rows(), so that "12.5000\n" becomes the shown "12.5000".
            std::string shown = before.substr(0, before.size() - 1);
            const std::vector<Value> key = {Value(std::string("CAB001"))};
            // An empty key vector makes the writer post by the shown values alone.
            writer->updateRow(byKey ? key : std::vector<Value>{},
                              {Value(std::string("CAB001")), Value(shown)},
                              {Value(std::string("CAB001")), Value(price)});
        });
        cut.join();
        const std::string after =
            database.rows("SELECT price FROM tblproducts WHERE code = 'CAB001'");
        tally.count(said, after == price + "\n", after == before);
        // The price must be the old one or the new one, never anything else.
        EXPECT_TRUE(after == before || after == price + "\n");
    }
    std::printf("server cuts: %d cuts during a grid post%s: %d saved, %d not saved, %d may or "
                "may not have been, %d untrue\n",
                Rounds, byKey ? " by key" : "", tally.saved, tally.notSaved, tally.unknown,
                tally.untrue);
    EXPECT_EQ(tally.untrue, 0);
}

TEST_F(Cuts, DuringAGridPost)
{
    postCutAgainAndAgain(*m_database, *m_desk, false);
}

TEST_F(Cuts, DuringAGridPostByKey)
{
    postCutAgainAndAgain(*m_database, *m_desk, true);
}

} // namespace
