// A grid post whose connection goes on this side while the server is still
// committing it: what the post says matches the table.  And a listing whose
// rest was kept for a post keeps those rows when the post loses the connection.

#include "DbError.h"
#include "PgConnection.h"
#include "PgSession.h"
#include "PgTableWriter.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>

namespace {

using db::Value;

// What the writer told the caller: Saved when the post returned without a db::Error, MayOrMayNot
// when the error's kind is OutcomeUnknown, and NotSaved for any other db::Error.
enum class Said { Saved, NotSaved, MayOrMayNot };

// By the shown values alone, or by the row's key as a listing carries it
// (which the writer sends with its COMMIT in one round trip).
enum class Change { Update, UpdateByKey, Insert, Remove, RemoveByKey };

// One case of the suite; its name also becomes the test's name through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct LostCommit {
    const char* name;
    Change change;
    // How long the server's check at COMMIT takes, and whether it then refuses.
    const char* commitSeconds;
    bool refused;
    // Compared with what the post actually said; the table is then checked only when this is Saved
    // or NotSaved.
    Said expected;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const LostCommit& c)
{
    return out << c.name;
}

// What the table holds of the row a change touches, saved or not.
struct Seen {
    // The expected strings end in a newline because they are compared whole with what rows()
    // returns for the query.
    const char* sql;
    const char* ifSaved;
    const char* ifNotSaved;
};

// Update and UpdateByKey both read CAB001's price, which is 99.0000 once saved and stays at the
// shown 12.5000 otherwise; Insert counts NEW001 rows and Remove counts CAB003 rows, each 1 or 0.
Seen seen(Change change)
{
    switch (change) {
    case Change::Update:
    case Change::UpdateByKey:
        return {"SELECT price FROM tblproducts WHERE code = 'CAB001'", "99.0000\n", "12.5000\n"};
    case Change::Insert:
        return {"SELECT count(*) FROM tblproducts WHERE code = 'NEW001'", "1\n", "0\n"};
    case Change::Remove:
    case Change::RemoveByKey:
        return {"SELECT count(*) FROM tblproducts WHERE code = 'CAB003'", "0\n", "1\n"};
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

class CommitCutOff : public testing::TestWithParam<LostCommit> {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
    }

    // Shuts this side of the connection of backend `pid` once the server runs
    // its COMMIT; the server goes on committing, not told yet.
    std::thread cutAtCommit(int socket, int pid)
    {
        // Polls pg_stat_activity every 5 ms, at most 1000 times, for backend `pid` running an
        // active COMMIT. It stops early once the test sets m_cut after the post has returned, so
        // it never cuts a later statement.
        return std::thread([this, socket, pid] {
            const std::string running =
                "SELECT count(*) FROM pg_stat_activity WHERE query = 'COMMIT' AND state = "
                "'active' AND pid = " +
                std::to_string(pid);
            for (int look = 0; look < 1000 && !m_cut; ++look) {
                if (m_database->rows(running) == "1\n") {
                    ::shutdown(socket, SHUT_RDWR);
                    m_didCut = true;
                    m_cut = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    // Set by the test to stop the poller, and by the poller once it has cut; m_didCut alone
    // records that a cut really happened.
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_didCut{false};
};

TEST_P(CommitCutOff, SaysWhatTheTableHolds)
{
    const LostCommit& c = GetParam();
    // A deferred constraint trigger fires only at COMMIT, so the pg_sleep keeps the server inside
    // COMMIT long enough for the poller to see it. When refused is set, the RAISE makes that
    // COMMIT fail after the sleep.
    m_database->run(std::string("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql "
                                "AS $$ BEGIN PERFORM pg_sleep(") +
                    c.commitSeconds + "); " +
                    (c.refused ? "RAISE EXCEPTION 'refused at commit'; " : "") +
                    "RETURN NULL; END $$; "
                    "CREATE CONSTRAINT TRIGGER slow AFTER INSERT OR UPDATE OR DELETE ON "
                    "tblproducts DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
                    "slow_commit()");
    const auto session =
        std::make_shared<db::pg::PgSession>(m_database->connection(), "tblproducts");
    db::pg::PgTableWriter writer(session, session->table(), {"code", "price"});
    // Started before the post so that the poller is already watching when the COMMIT is sent; it
    // gets this session's socket and server backend pid.
    std::thread cut = cutAtCommit(PQsocket(session->conn()), PQbackendPID(session->conn()));
    // Stays Saved only if the post returns without throwing.
    Said said = Said::Saved;
    std::string message;
    try {
        switch (c.change) {
        case Change::Update:
            writer.update({Value(std::string("CAB001")), Value(std::string("12.5000"))},
                          {Value(std::string("CAB001")), Value(std::string("99"))});
            break;
        case Change::UpdateByKey:
            writer.updateRow({Value(std::string("CAB001"))},
                             {Value(std::string("CAB001")), Value(std::string("12.5000"))},
                             {Value(std::string("CAB001")), Value(std::string("99"))});
            break;
        case Change::Insert:
            writer.insert({Value(std::string("NEW001")), Value(std::string("5"))});
            break;
        case Change::Remove:
            writer.remove({Value(std::string("CAB003")), Value(std::string("15.7500"))});
            break;
        case Change::RemoveByKey:
            writer.removeRow({Value(std::string("CAB003"))},
                             {Value(std::string("CAB003")), Value(std::string("15.7500"))});
            break;
        }
    } catch (const db::Error& e) {
        said = e.kind() == db::ErrorKind::OutcomeUnknown ? Said::MayOrMayNot : Said::NotSaved;
        message = e.what();
    }
    // Stops the poller if it is still looking, and the join makes m_didCut final before it is
    // read.
    m_cut = true;
    cut.join();
    // Without a cut during COMMIT, the case would test an ordinary post and prove nothing.
    ASSERT_TRUE(m_didCut) << "the connection was never cut during the COMMIT: " << message;
    const Seen table = seen(c.change);
    const std::string now = m_database->rows(table.sql);
    EXPECT_EQ(said, c.expected) << message;
    // MayOrMayNot admits either table state, so nothing is checked for it.
    if (said == Said::Saved) {
        EXPECT_EQ(now, table.ifSaved) << "said saved";
    } else if (said == Said::NotSaved) {
        EXPECT_EQ(now, table.ifNotSaved) << message;
    }
}

// Each change is paired with a 0.5 s COMMIT that either succeeds or is refused; the last two keep
// COMMIT running for 4 s.
const LostCommit LostCommits[] = {
    {"UpdateCommitted", Change::Update, "0.5", false, Said::Saved},
    {"UpdateRefused", Change::Update, "0.5", true, Said::NotSaved},
    {"InsertCommitted", Change::Insert, "0.5", false, Said::Saved},
    {"InsertRefused", Change::Insert, "0.5", true, Said::NotSaved},
    {"RemoveCommitted", Change::Remove, "0.5", false, Said::Saved},
    {"RemoveRefused", Change::Remove, "0.5", true, Said::NotSaved},
    {"UpdateByKeyCommitted", Change::UpdateByKey, "0.5", false, Said::Saved},
    {"UpdateByKeyRefused", Change::UpdateByKey, "0.5", true, Said::NotSaved},
    {"RemoveByKeyCommitted", Change::RemoveByKey, "0.5", false, Said::Saved},
    {"RemoveByKeyRefused", Change::RemoveByKey, "0.5", true, Said::NotSaved},
    // Still committing when the question gives up: neither can be said.
    {"UpdateStillCommitting", Change::Update, "4", false, Said::MayOrMayNot},
    {"UpdateByKeyStillCommitting", Change::UpdateByKey, "4", false, Said::MayOrMayNot},
};
INSTANTIATE_TEST_SUITE_P(LostCommits, CommitCutOff, testing::ValuesIn(LostCommits),
                         [](const auto& test) { return std::string(test.param.name); });

// The BEFORE UPDATE trigger terminates its own backend, so any update kills the connection
// mid-statement. The 500 extra rows make the listing long enough that most of it is still unread
// when that happens.
TEST(KeptRows, StayWhenThePostThatNeededTheConnectionLosesIt)
{
    REQUIRE_PG_SERVER();
    pgtest::TestDatabase database;
    database.run("INSERT INTO tblproducts (code, item) SELECT 'X' || i, 'x' FROM "
                 "generate_series(1, 500) AS i; "
                 "CREATE FUNCTION cut_off() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$; "
                 "CREATE TRIGGER cut BEFORE UPDATE ON tblproducts FOR EACH ROW EXECUTE FUNCTION "
                 "cut_off()");
    db::pg::PgConnection desk(database.connection(), "tblproducts");
    const auto writer = desk.tableWriter("tblproducts", {"code", "price"});
    // The unquoted tblProducts folds to lowercase in PostgreSQL, so it names the same table.
    const auto listing = desk.prepare("SELECT code FROM tblProducts ORDER BY code");
    db::RowStore store(1);
    // Only three rows are read before the post, leaving the rest of the listing pending.
    ASSERT_EQ(listing->fetchInto(store, 3), 3u);
    // The post keeps the rest of the listing, then its connection is cut.
    EXPECT_THROW(writer->update({Value(std::string("CAB001")), Value(std::string("12.5"))},
                                {Value(std::string("CAB001")), Value(std::string("1"))}),
                 db::Error);
    const std::string rows = database.rows("SELECT count(*) FROM tblproducts");
    // rows() ends in a newline, which std::stoul stops at; for a table count N, the second fetch
    // must return exactly N - 3.
    EXPECT_EQ(listing->fetchInto(store, 10000), std::stoul(rows) - 3);
    EXPECT_TRUE(listing->done());
    // The newline is appended so that the count matches the string returned by rows().
    EXPECT_EQ(std::to_string(store.rowCount()) + "\n", rows);
}

} // namespace
