// A change whose COMMIT is in flight when the server crashes, or when the
// primary goes and a standby is promoted: the server that answers next hands
// the lost transaction's number out again to another transaction, which
// commits.  What the program then says of the change must match the table.

#include "CommandStatements.h"
#include "DbError.h"
#include "ParameterMarkers.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "StatementWait.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using db::Value;
using pgtest::Said;

enum class Failure { Crash, Failover };

struct Case {
    const char* name;
    Failure failure;
    // Makes the change through the program's own API.
    std::function<void(db::pg::PgConnection&)> change;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

void command(db::pg::PgConnection& desk, const char* statement,
             const std::vector<std::string>& values)
{
    const auto s = desk.prepare(db::replaceParameterMarkers(statement).sql);
    for (size_t i = 0; i < values.size(); ++i)
        s->bindText(static_cast<int>(i + 1), values[i]);
    s->execute();
}

const std::vector<std::string> Shown = {"code", "price"};

void gridUpdate(db::pg::PgConnection& desk)
{
    desk.tableWriter("tblproducts", Shown)
        ->update({Value(std::string("CAB001")), Value(std::string("12.5000"))},
                 {Value(std::string("CAB001")), Value(std::string("99"))});
}

// As the grid posts a listed row: by its key too.
void gridUpdateByKey(db::pg::PgConnection& desk)
{
    desk.tableWriter("tblproducts", Shown)
        ->updateRow({Value(std::string("CAB001"))},
                    {Value(std::string("CAB001")), Value(std::string("12.5000"))},
                    {Value(std::string("CAB001")), Value(std::string("99"))});
}

void gridRemoveByKey(db::pg::PgConnection& desk)
{
    desk.tableWriter("tblproducts", Shown)
        ->removeRow({Value(std::string("CAB003"))},
                    {Value(std::string("CAB003")), Value(std::string("15.7500"))});
}

void gridInsert(db::pg::PgConnection& desk)
{
    desk.tableWriter("tblproducts", Shown)
        ->insert({Value(std::string("NEW001")), Value(std::string("5"))});
}

void gridRemove(db::pg::PgConnection& desk)
{
    desk.tableWriter("tblproducts", Shown)
        ->remove({Value(std::string("CAB003")), Value(std::string("15.7500"))});
}

void command13(db::pg::PgConnection& desk)
{
    command(desk, commands::N13, {"Cab"});
}

void command15(db::pg::PgConnection& desk)
{
    command(desk, commands::N15, {"iPAD", "TAB", "iPAD", "1", "12000", "100", "0"});
}

void command16(db::pg::PgConnection& desk)
{
    command(desk, commands::N16, {});
}

// The whole table, so that any change of it shows.
constexpr const char* TableText =
    "SELECT md5(string_agg(t::text, ',' ORDER BY code)) FROM tblproducts t";

// The first time the program waits: its COMMIT runs on the server (checked),
// and the failure strikes then, before the program reads another byte.
class FailureAtCommit : public db::StatementWait {
public:
    std::function<void()> strike;
    bool struck = false;

    bool keepWaiting(db::WaitCause, const std::string&, std::chrono::milliseconds) override
    {
        if (!struck) {
            struck = true;
            strike();
        }
        return true;
    }
};

class CommitLost : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { REQUIRE_PG_SERVER(); }
};

TEST_P(CommitLost, SaysWhatTheTableHolds)
{
    const Case& c = GetParam();
    const pgtest::OwnCluster primary;
    const pgtest::TestDatabase database(pgtest::TestDatabase::SampleRows, primary.server());
    // The COMMIT sleeps once, in a trigger that runs at its end.
    database.run("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF current_setting('cdb.slept', true) IS DISTINCT FROM 'yes' THEN "
                 "PERFORM set_config('cdb.slept', 'yes', true); PERFORM pg_sleep(5); END IF; "
                 "RETURN NULL; END $$; "
                 "CREATE CONSTRAINT TRIGGER slow AFTER INSERT OR UPDATE OR DELETE ON tblproducts "
                 "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    // All that is on disk; what comes after stays in the server's memory a while.
    database.run("CHECKPOINT");
    const std::string before = database.rows(TableText);
    std::optional<pgtest::OwnCluster> standby;
    std::string link = database.connection();
    if (c.failure == Failure::Failover) {
        standby.emplace(pgtest::OwnCluster::StandbyOf{primary});
        link = "host=" + primary.host() + "," + standby->host() +
               " user=cdb_test dbname=" + database.name() +
               " target_session_attrs=read-write connect_timeout=10";
    }
    const pgtest::OwnCluster& after = standby ? *standby : primary;

    db::pg::PgConnection desk(link, "tblproducts");
    FailureAtCommit failure;
    std::string lostTransaction;
    bool handedOutAgain = false;
    failure.strike = [&] {
        lostTransaction = database.rows(
            "SELECT backend_xid FROM pg_stat_activity WHERE application_name = 'computerdb' AND "
            "query = 'COMMIT' AND state = 'active'");
        if (c.failure == Failure::Crash) {
            primary.crash();
        } else {
            primary.halt();
            after.promote();
        }
        // Other transactions take the numbers that were not yet on disk.
        for (int i = 0; i < 3; ++i)
            handedOutAgain =
                handedOutAgain || pgtest::rows(after.server() + " dbname=postgres",
                                               "SELECT txid_current()") == lostTransaction;
    };
    desk.setWait(&failure);
    std::string message;
    const Said said = pgtest::attempt([&] {
        try {
            c.change(desk);
        } catch (const db::Error& e) {
            message = e.what();
            throw;
        }
    });

    ASSERT_TRUE(failure.struck) << "the COMMIT never waited";
    ASSERT_FALSE(lostTransaction.empty()) << "the failure did not strike during the COMMIT";
    // The test clusters keep WAL in memory long enough (see pg-cluster.sh).
    ASSERT_TRUE(handedOutAgain) << "the lost transaction's number " << lostTransaction
                                << " was not handed out again";
    const std::string now = pgtest::rows(after.server() + " dbname=" + database.name(), TableText);
    pgtest::Tally tally;
    tally.count(said, now != before, now == before);
    EXPECT_EQ(tally.untrue, 0) << message;
    // Nothing of the transaction was on disk: it cannot have been saved.
    EXPECT_EQ(said, Said::NotSaved) << message;
    EXPECT_EQ(now, before);
}

const Case Cases[] = {
    {"GridUpdateCrash", Failure::Crash, gridUpdate},
    {"GridInsertCrash", Failure::Crash, gridInsert},
    {"GridRemoveCrash", Failure::Crash, gridRemove},
    {"GridUpdateByKeyCrash", Failure::Crash, gridUpdateByKey},
    {"GridRemoveByKeyCrash", Failure::Crash, gridRemoveByKey},
    {"Command13Crash", Failure::Crash, command13},
    {"Command15Crash", Failure::Crash, command15},
    {"Command16Crash", Failure::Crash, command16},
    {"GridUpdateFailover", Failure::Failover, gridUpdate},
    {"GridInsertFailover", Failure::Failover, gridInsert},
    {"GridRemoveFailover", Failure::Failover, gridRemove},
    {"GridUpdateByKeyFailover", Failure::Failover, gridUpdateByKey},
    {"GridRemoveByKeyFailover", Failure::Failover, gridRemoveByKey},
    {"Command13Failover", Failure::Failover, command13},
    {"Command15Failover", Failure::Failover, command15},
    {"Command16Failover", Failure::Failover, command16},
};
INSTANTIATE_TEST_SUITE_P(Failures, CommitLost, testing::ValuesIn(Cases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
