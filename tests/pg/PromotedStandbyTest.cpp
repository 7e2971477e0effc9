// A link to a standby refuses edits as a read-only copy; once the standby is
// promoted, the same open connection takes them, without a restart.

#include "PgConnection.h"
#include "PgTestServer.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using db::Value;

TEST(PromotedStandby, TakesEditsWithoutARestart)
{
    REQUIRE_PG_SERVER();
    const pgtest::OwnCluster primary;
    const pgtest::TestDatabase database(pgtest::TestDatabase::SampleRows, primary.server());
    database.run("CHECKPOINT");
    const pgtest::OwnCluster standby(pgtest::OwnCluster::StandbyOf{primary});
    const std::string link = standby.server() + " dbname=" + database.name();

    db::pg::PgConnection desk(link, "tblproducts");
    EXPECT_NE(desk.writeRefusal().find("read-only copy"), std::string::npos);
    primary.halt();
    standby.promote();
    // A refusal is asked again once it is a moment old.
    std::this_thread::sleep_for(db::pg::PgConnection::RefusalKept + std::chrono::milliseconds(100));
    EXPECT_EQ(desk.writeRefusal(), "");
    desk.tableWriter("tblproducts", {"code", "price"})
        ->update({Value(std::string("CAB001")), Value(std::string("12.5000"))},
                 {Value(std::string("CAB001")), Value(std::string("99"))});
    EXPECT_EQ(pgtest::rows(link, "SELECT price FROM tblproducts WHERE code = 'CAB001'"),
              "99.0000\n");
}

} // namespace
