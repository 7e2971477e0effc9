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
#include <functional>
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

using pgtest::Said;

// The faults of one loop: how many landed, and what the program said of each.
struct Faults {
    int landed = 0;
    pgtest::Tally tally;
};

// Where in a change the backend is ended: a trigger of the test waits there
// for the lock the test holds, so that the fault lands there every time.
enum class At { Before, After, Commit };

class ServerFaults : public LinkedDesks {
protected:
    void SetUp() override
    {
        LinkedDesks::SetUp();
        if (IsSkipped())
            return;
        // Each trigger asks for the lock when hold_at names its point: before
        // the change, after it, or at COMMIT (a deferred check).
        m_database->run(
            "CREATE TABLE hold_at (point text); "
            "CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF EXISTS (SELECT FROM hold_at WHERE point = TG_ARGV[0]) THEN "
            "PERFORM pg_advisory_xact_lock(1); END IF; RETURN NULL; END $$; "
            "CREATE TRIGGER hold_before BEFORE INSERT OR UPDATE OR DELETE ON tblproducts "
            "FOR EACH STATEMENT EXECUTE FUNCTION hold('before'); "
            "CREATE TRIGGER hold_after AFTER INSERT OR UPDATE OR DELETE ON tblproducts "
            "FOR EACH STATEMENT EXECUTE FUNCTION hold('after'); "
            "CREATE CONSTRAINT TRIGGER hold_commit AFTER INSERT OR UPDATE OR DELETE ON "
            "tblproducts DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
            "hold('commit')");
    }

    // Runs `change` on the desk with its backend ended at `at`; then the next
    // command, which connects again, and the table as `read` shows it: as
    // `before` or as `ifSaved`, and as the program said.
    void faultRound(Desk& desk, At at, const std::function<void()>& change,
                    const std::function<std::string()>& read, const std::string& before,
                    const std::string& ifSaved, Faults& faults)
    {
        static const char* const points[] = {"before", "after", "commit"};
        const char* point = points[static_cast<int>(at)];
        SCOPED_TRACE(point);
        m_database->run(std::string("INSERT INTO hold_at VALUES ('") + point + "')");
        pgtest::HeldLock lock(m_database->connection());
        bool landed = false;
        std::thread killer([&] {
            landed = lock.endTheWaiter();
            lock.release();
        });
        const Said said = pgtest::attempt(change);
        killer.join();
        m_database->run("DELETE FROM hold_at");
        EXPECT_TRUE(landed) << "the change never came to wait " << point;
        faults.landed += landed;
        goesOn(desk);
        // Read after the next command: an unknown outcome was not sent again.
        const std::string after = read();
        faults.tally.count(said, after == ifSaved, after == before);
        EXPECT_TRUE(after == before || after == ifSaved) << "sent again, or in part";
    }

    // A listing after each fault: the next command connects again.
    static void goesOn(Desk& desk) { EXPECT_GT(desk.open(commands::N3).rowCount(), 0u); }

    // Every fault landed, and what was said of each is true.
    static void report(const char* during, const Faults& faults, int rounds)
    {
        const pgtest::Tally& tally = faults.tally;
        std::printf("server fault loop: %d kills %s: %d saved, %d not saved, %d may or may not "
                    "have been, %d untrue\n",
                    faults.landed, during, tally.saved, tally.notSaved, tally.unknown,
                    tally.untrue);
        EXPECT_EQ(faults.landed, rounds) << during;
        EXPECT_EQ(tally.untrue, 0) << during;
    }
};

TEST_F(ServerFaults, DuringCommand13)
{
    // Enough rows that a change in part would show.
    m_database->run("INSERT INTO tblproducts (code, category, item, price) SELECT 'X' || i, "
                    "'BAG', 'x', i % 1000 + 0.5 FROM generate_series(1, 1500) AS i");
    const auto sum = [this] {
        return m_database->rows("SELECT sum(price) FROM tblproducts WHERE category = 'BAG'");
    };
    Desk desk(m_link);
    Faults faults;
    constexpr int Rounds = 30;
    for (int round = 0; round < Rounds; ++round) {
        const std::string ifSaved = m_database->rows(
            "SELECT sum(round(price * 1.05, 4)) FROM tblproducts WHERE category = 'BAG'");
        faultRound(
            desk, static_cast<At>(round % 3),
            [&] {
                desk.exec(commands::N13, {{"CAT", "BAG"}});
            },
            sum, sum(), ifSaved, faults);
    }
    report("during command 13", faults, Rounds);
    // Ended before its commit was through, the statement was not saved.
    EXPECT_EQ(faults.tally.saved, 0);
    EXPECT_GT(faults.tally.notSaved + faults.tally.unknown, 0);
}

TEST_F(ServerFaults, DuringCommands15And16)
{
    Desk desk(m_link);
    Faults faults;
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        const bool insert = round % 2 == 0;
        const std::string code = "K" + std::to_string(round);
        if (!insert)
            m_database->run("INSERT INTO tblproducts (code, category, item, price, stock) "
                            "SELECT 'Z" +
                            code + "_' || i, 'ZZZ', 'gone', 1, 0 FROM generate_series(1, 300) i");
        const auto count = [this, insert] {
            return m_database->rows(insert ? "SELECT count(*) FROM tblproducts WHERE code LIKE 'K%'"
                                           : "SELECT count(*) FROM tblproducts WHERE stock = 0");
        };
        const std::string before = count();
        const std::string ifSaved =
            insert ? std::to_string(std::stoi(before) + 1) + "\n" : std::string("0\n");
        faultRound(
            desk, static_cast<At>(round % 3),
            [&] {
                if (insert) {
                    Desk::Values values;
                    for (const commands::Prompt& p : commands::N15Prompts)
                        values.emplace_back(p.parameter, p.defaultText);
                    values[0].second = code;
                    desk.exec(commands::N15, values);
                } else {
                    desk.exec(commands::N16);
                }
            },
            count, before, ifSaved, faults);
    }
    report("during commands 15 and 16", faults, Rounds);
    EXPECT_EQ(faults.tally.saved, 0);
    EXPECT_GT(faults.tally.notSaved + faults.tally.unknown, 0);
}

// A grid post, its backend ended before or after its UPDATE, or at its COMMIT.
TEST_F(ServerFaults, DuringAGridPostAndAtCommit)
{
    Desk desk(m_link);
    Faults inTheMiddle;
    Faults atCommit;
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        const bool commit = round % 2 == 1;
        const std::string newPrice = std::to_string(round + 50);
        editPrice(desk, "HDMI cable 2 m", newPrice);
        faultRound(
            desk, commit ? At::Commit : (round % 4 == 0 ? At::Before : At::After),
            [&] {
                try {
                    desk.query.rowSet()->Post();
                } catch (const db::Error&) {
                    desk.query.rowSet()->Cancel();
                    throw;
                }
            },
            [this] { return price("CAB001"); }, price("CAB001"), newPrice + ".0000\n",
            commit ? atCommit : inTheMiddle);
    }
    report("during a grid post", inTheMiddle, Rounds / 2);
    report("at a grid post's COMMIT", atCommit, Rounds / 2);
    EXPECT_GT(atCommit.tally.notSaved + atCommit.tally.unknown, 0);
}

} // namespace
