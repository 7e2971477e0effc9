// A listing whose rest was kept for a grid post keeps those rows when the
// post loses the connection.

#include "DbError.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

namespace {

using db::Value;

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
    const auto listing = desk.prepare("SELECT code FROM tblProducts ORDER BY code");
    db::RowStore store(1);
    ASSERT_EQ(listing->fetchInto(store, 3), 3u);
    // The post keeps the rest of the listing, then its connection is cut.
    EXPECT_THROW(writer->update({Value(std::string("CAB001")), Value(std::string("12.5"))},
                                {Value(std::string("CAB001")), Value(std::string("1"))}),
                 db::Error);
    const std::string rows = database.rows("SELECT count(*) FROM tblproducts");
    EXPECT_EQ(listing->fetchInto(store, 10000), std::stoul(rows) - 3);
    EXPECT_TRUE(listing->done());
    EXPECT_EQ(std::to_string(store.rowCount()) + "\n", rows);
}

} // namespace
