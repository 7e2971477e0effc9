// A link to a standby refuses edits as a read-only copy; once the standby is
// promoted, the same open link takes them, without a restart.

#include "CommandStatements.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "ProgramDesk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

TEST(PromotedStandby, TakesEditsWithoutARestart)
{
    REQUIRE_PG_SERVER();
    const pgtest::OwnCluster primary;
    const pgtest::TestDatabase database(pgtest::TestDatabase::SampleRows, primary.server());
    database.run("CHECKPOINT");
    const pgtest::OwnCluster standby(pgtest::OwnCluster::StandbyOf{primary});
    const std::string connection = standby.server() + " dbname=" + database.name();
    const std::string link = (std::filesystem::temp_directory_path() /
                              ("computerdb-promoted-" + std::to_string(::getpid()) + ".accdb"))
                                 .string();
    pgtest::writeLinkFile(link, connection);
    {
        pgtest::Desk desk(link);
        EXPECT_NE(desk.connection.EditRefusal().find("read-only copy"), std::string::npos);
        primary.halt();
        standby.promote();
        // A refusal is asked again once it is a moment old.
        std::this_thread::sleep_for(db::pg::PgConnection::RefusalKept +
                                    std::chrono::milliseconds(100));
        EXPECT_EQ(desk.connection.EditRefusal(), "");
        desk.exec(commands::N13, {{"CAT", "Cab"}});
    }
    std::filesystem::remove(link);
    EXPECT_EQ(pgtest::rows(connection, "SELECT price FROM tblproducts WHERE code = 'CAB001'"),
              "13.1250\n");
}

} // namespace
