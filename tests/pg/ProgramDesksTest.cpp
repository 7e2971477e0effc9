// Two program instances (data module and query each) on one link file, and
// the server's backend killed while the program changes the table: through
// the program's own data layer, with the window's statements.

#include "CommandStatements.h"
#include "PgTestServer.h"
#include "ProgramDesk.h"
#include "TableWriter.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

namespace {

using pgtest::Desk;

class LinkedDesks : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        m_link = m_dir.file("computerdb.accdb");
        pgtest::writeLinkFile(m_link, m_database->connection());
    }

    std::string price(const std::string& code) const
    {
        return m_database->rows("SELECT price FROM tblproducts WHERE code = '" + code + "'");
    }

    // Command 1's listing on `desk`, and in it the row of `item` edited to `newPrice`.
    static void editPrice(Desk& desk, const std::string& item, const std::string& newPrice)
    {
        db::RowSet& rows = desk.open(commands::N1);
        for (size_t r = 0; r < rows.rowCount(); ++r)
            if (rows.value(r, 0) == db::Value(item)) {
                rows.Edit(r);
                rows.setField(1, newPrice);
                return;
            }
        FAIL() << "no row " << item;
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    testdata::TempDir m_dir;
    std::string m_link;
};

TEST_F(LinkedDesks, EditsOfTheSameRowAreNeverLostAndTheSecondIsRefused)
{
    Desk a(m_link);
    Desk b(m_link);
    editPrice(a, "HDMI cable 2 m", "20");
    editPrice(b, "HDMI cable 2 m", "30");
    a.query.rowSet()->Post();
    try {
        b.query.rowSet()->Post();
        FAIL() << "desk B overwrote desk A's change";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find(db::TableWriter::NotFoundMessage), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(price("CAB001"), "20.0000\n");
    // B still has its entry; the listing read again shows A's, and B's edit of it goes in.
    EXPECT_EQ(b.query.rowSet()->State(), db::TDataSetState::dsEdit);
    b.query.rowSet()->Cancel();
    editPrice(b, "HDMI cable 2 m", "30");
    b.query.rowSet()->Post();
    EXPECT_EQ(price("CAB001"), "30.0000\n");
}

TEST_F(LinkedDesks, EditsOfDifferentRowsBothStay)
{
    Desk a(m_link);
    Desk b(m_link);
    editPrice(a, "HDMI cable 2 m", "20");
    editPrice(b, "USB-C to USB-A cable", "7.5");
    b.query.rowSet()->Post();
    a.query.rowSet()->Post();
    EXPECT_EQ(price("CAB001"), "20.0000\n");
    EXPECT_EQ(price("CAB002"), "7.5000\n");
    // A command of one desk, the grid of the other on a row it changes.
    editPrice(b, "HDMI cable 2 m", "21");
    a.exec(commands::N13, {{"CAT", "Cab"}});
    EXPECT_THROW(b.query.rowSet()->Post(), db::Error);
    EXPECT_EQ(price("CAB001"), "21.0000\n");
}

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

class ServerFaults : public LinkedDesks {
protected:
    // Kills the program's backends on this database, once `when` says so
    // (polled) or after `delay`.
    std::thread killer(std::chrono::microseconds delay, const char* whenQueryIs = nullptr)
    {
        return std::thread([this, delay, whenQueryIs] {
            std::this_thread::sleep_for(delay);
            std::string only;
            if (whenQueryIs) {
                only = std::string(" AND state = 'active' AND query = '") + whenQueryIs + "'";
                for (int tries = 0; tries < 500; ++tries) {
                    if (m_database->rows("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                         "current_database() AND application_name = "
                                         "'computerdb'" +
                                         only) != "0\n")
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            m_database->run("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                            "datname = current_database() AND application_name = 'computerdb'" +
                            only);
        });
    }

    // Runs the change as the program does; what the user is then told.
    template <typename Change> static Said attempt(Change&& change)
    {
        try {
            change();
            return Said::Saved;
        } catch (const db::Error& e) {
            return std::string(e.what()).find("may or may not have been saved") != std::string::npos
                       ? Said::MayOrMayNot
                       : Said::NotSaved;
        }
    }

    // A listing after each fault: the next command connects again.
    static void goesOn(Desk& desk) { EXPECT_GT(desk.open(commands::N3).rowCount(), 0u); }

    static void report(int kills, const char* during, const Tally& tally)
    {
        std::printf("server fault loop: %d kills %s: %d saved, %d not saved, %d may or may not "
                    "have been, %d untrue\n",
                    kills, during, tally.saved, tally.notSaved, tally.unknown, tally.untrue);
    }
};

TEST_F(ServerFaults, DuringCommand13)
{
    // Enough rows that the statement runs for some milliseconds.
    m_database->run("INSERT INTO tblproducts (code, category, item, price) SELECT 'X' || i, "
                    "'BAG', 'x', i % 1000 + 0.5 FROM generate_series(1, 1500) AS i");
    const char* sum = "SELECT sum(price) FROM tblproducts WHERE category = 'BAG'";
    const char* raised =
        "SELECT sum(round(price * 1.05, 4)) FROM tblproducts WHERE category = 'BAG'";
    Desk desk(m_link);
    std::mt19937 random(20261219);
    Tally tally;
    constexpr int Kills = 30;
    for (int round = 0; round < Kills; ++round) {
        const std::string before = m_database->rows(sum);
        const std::string ifSaved = m_database->rows(raised);
        std::thread kill = killer(std::chrono::microseconds(random() % 30000));
        const Said said = attempt([&] { desk.exec(commands::N13, {{"CAT", "BAG"}}); });
        kill.join();
        goesOn(desk);
        // Read after the next command: an unknown outcome was not sent again.
        const std::string after = m_database->rows(sum);
        tally.count(said, after == ifSaved, after == before);
        EXPECT_TRUE(after == before || after == ifSaved) << "applied twice, or in part";
    }
    report(Kills, "during command 13", tally);
    EXPECT_EQ(tally.untrue, 0);
}

TEST_F(ServerFaults, DuringCommands15And16)
{
    // Each statement lasts some milliseconds before and after its change, so
    // that the kills land on either side of it.
    m_database->run("CREATE FUNCTION slow_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "PERFORM pg_sleep(0.005); RETURN NULL; END $$; "
                    "CREATE TRIGGER slow_before BEFORE INSERT OR DELETE ON tblproducts FOR EACH "
                    "STATEMENT EXECUTE FUNCTION slow_change(); "
                    "CREATE TRIGGER slow_after AFTER INSERT OR DELETE ON tblproducts FOR EACH "
                    "STATEMENT EXECUTE FUNCTION slow_change()");
    Desk desk(m_link);
    std::mt19937 random(20261220);
    Tally tally;
    constexpr int Kills = 20;
    for (int round = 0; round < Kills; ++round) {
        const bool insert = round % 2 == 0;
        const std::string code = "K" + std::to_string(round);
        if (!insert)
            m_database->run("INSERT INTO tblproducts (code, category, item, price, stock) "
                            "SELECT 'Z" +
                            code + "_' || i, 'ZZZ', 'gone', 1, 0 FROM generate_series(1, 300) i");
        const char* count = insert ? "SELECT count(*) FROM tblproducts WHERE code LIKE 'K%'"
                                   : "SELECT count(*) FROM tblproducts WHERE stock = 0";
        const std::string before = m_database->rows(count);
        std::thread kill = killer(std::chrono::microseconds(random() % 15000));
        const Said said = attempt([&] {
            if (insert) {
                Desk::Values values;
                for (const commands::Prompt& p : commands::N15Prompts)
                    values.emplace_back(p.parameter, p.defaultText);
                values[0].second = code;
                desk.exec(commands::N15, values);
            } else {
                desk.exec(commands::N16);
            }
        });
        kill.join();
        goesOn(desk);
        const std::string after = m_database->rows(count);
        const std::string ifSaved =
            insert ? std::to_string(std::stoi(before) + 1) + "\n" : std::string("0\n");
        tally.count(said, after == ifSaved, after == before);
        EXPECT_TRUE(after == before || after == ifSaved) << "sent again, or in part";
    }
    report(Kills, "during commands 15 and 16", tally);
    EXPECT_EQ(tally.untrue, 0);
}

// A grid post, killed at a random moment or right at its COMMIT (which a
// deferred check makes last a few milliseconds).
TEST_F(ServerFaults, DuringAGridPostAndAtCommit)
{
    m_database->run("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "PERFORM pg_sleep(0.02); RETURN NULL; END $$; "
                    "CREATE CONSTRAINT TRIGGER slow AFTER UPDATE ON tblproducts DEFERRABLE "
                    "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    Desk desk(m_link);
    std::mt19937 random(20261221);
    Tally anywhere;
    Tally atCommit;
    constexpr int Kills = 40;
    for (int round = 0; round < Kills; ++round) {
        const bool commit = round % 2 == 1;
        const std::string before = price("CAB001");
        const std::string newPrice = std::to_string(round + 50);
        editPrice(desk, "HDMI cable 2 m", newPrice);
        std::thread kill = commit ? killer(std::chrono::microseconds(0), "COMMIT")
                                  : killer(std::chrono::microseconds(random() % 25000));
        const Said said = attempt([&] { desk.query.rowSet()->Post(); });
        kill.join();
        desk.query.rowSet()->Cancel();
        goesOn(desk);
        const std::string after = price("CAB001");
        (commit ? atCommit : anywhere).count(said, after == newPrice + ".0000\n", after == before);
        EXPECT_TRUE(after == before || after == newPrice + ".0000\n");
    }
    report(Kills / 2, "during a grid post", anywhere);
    report(Kills / 2, "at a grid post's COMMIT", atCommit);
    EXPECT_EQ(anywhere.untrue, 0);
    EXPECT_EQ(atCommit.untrue, 0);
}

} // namespace
