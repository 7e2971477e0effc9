// Two desks on one server table: the grid's row statements, conflicts, the
// wait for a row another desk holds, cancel, and connections that go away.

#include "DbError.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "StatementWait.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using db::Value;

// The columns a full-row writer in these tests shows, in this order; index 2 is price and index 3
// is warranty, which is why the tests below edit changed[2] and changed[3].
const std::vector<std::string> Shown = {"code", "item", "price", "warranty"};

// Builds a text Value from a C string, so expected values compare as text with what the writers
// and stores return.
Value text(const char* t)
{
    return std::string(t);
}

// The shown values of a row as this desk read them.
std::vector<Value> readRow(db::EngineConnection& desk, const std::string& code)
{
    // The query spells the table tblProducts while the writers use tblproducts; both reach one
    // table because the server folds unquoted names to lower case.
    const auto s =
        desk.prepare("SELECT code, item, price, warranty FROM tblProducts WHERE code = ?");
    s->bindText(1, code);
    db::RowStore store(4);
    // Fetches up to 10 rows into a four-column store; each code used here must name exactly one
    // row, and a miss records a failure without stopping the test.
    s->fetchInto(store, 10);
    EXPECT_EQ(store.rowCount(), 1u);
    return store.row(0);
}

// Records every call; gives up at the call `giveUpAt` (0: never), after
// running `onCall` once, if any.
class RecordingWait : public db::StatementWait {
public:
    // The connection calls this while a statement waits on the server. It counts the call, keeps
    // the cause and server, runs onCall once, and answers whether to keep waiting. With giveUpAt
    // 3, calls 1 and 2 answer true and call 3 answers false.
    bool keepWaiting(db::WaitCause cause, const std::string& server,
                     std::chrono::milliseconds waited) override
    {
        ++calls;
        causes.push_back(cause);
        where = server;
        // The connection is expected to ask only once a wait has lasted at least ShowAfter.
        EXPECT_GE(waited, ShowAfter);
        if (onCall) {
            // onCall is moved out and cleared before it runs, so a callback that throws, or that
            // makes the connection ask again, still runs only once.
            auto call = std::move(onCall);
            onCall = nullptr;
            call();
        }
        // 0 never gives up; otherwise the call numbered giveUpAt is the first to answer false.
        return giveUpAt == 0 || calls < giveUpAt;
    }

    int calls = 0;
    int giveUpAt = 0;
    std::vector<db::WaitCause> causes;
    // The server text from the latest call; a test checks that it contains the database name.
    std::string where;
    // Runs inside the first keepWaiting call; tests use it to cut connections or to throw while a
    // statement is waiting.
    std::function<void()> onCall;
};

class TwoDesks : public testing::Test {
protected:
    // Each test gets a fresh test database and two separate connections to it, desks A and B, so
    // one desk can hold a row lock the other runs into.
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>();
        m_a = std::make_unique<db::pg::PgConnection>(m_database->connection(), "tblproducts");
        m_b = std::make_unique<db::pg::PgConnection>(m_database->connection(), "tblproducts");
    }

    // Desk A changes the price of `code` to 1, as the grid posts it; the error
    // that ends the change, if any.
    std::optional<db::Error> changePrice(const std::string& code)
    {
        // Reads the row through desk A and copies it with price set to "1". It posts the pair as
        // an update from the read values to the changed ones. A db::Error is returned rather than
        // thrown, so tests can inspect its kind and message.
        const auto a = m_a->tableWriter("tblproducts", Shown);
        const std::vector<Value> seen = readRow(*m_a, code);
        std::vector<Value> changed = seen;
        changed[2] = text("1");
        try {
            a->update(seen, changed);
        } catch (const db::Error& e) {
            return e;
        }
        return std::nullopt;
    }

    // Reads through the test database's own connection, outside both desks, as pipe-separated
    // text. The code is pasted into the SQL, so only the fixed codes of these tests go through it.
    std::string row(const std::string& code) const
    {
        return m_database->rows("SELECT code, item, price, warranty FROM tblproducts WHERE code "
                                "= '" +
                                code + "'");
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    std::unique_ptr<db::pg::PgConnection> m_a;
    std::unique_ptr<db::pg::PgConnection> m_b;
};

TEST_F(TwoDesks, EditsOfDifferentRowsBothStay)
{
    const auto a = m_a->tableWriter("tblproducts", Shown);
    const auto b = m_b->tableWriter("tblproducts", Shown);
    std::vector<Value> first = readRow(*m_a, "CAB001");
    std::vector<Value> second = readRow(*m_b, "CAB002");
    std::vector<Value> changed = first;
    changed[2] = text("13.25");
    // update returns the row as the server stored it, so a test sees the server's form of a value
    // rather than the text it sent.
    const std::vector<Value> stored = a->update(first, changed);
    EXPECT_EQ(stored[2], text("13.2500")); // read back as the server keeps it
    changed = second;
    changed[1] = text("USB-C cable");
    // B edits a different row from A, so neither update touches the other's row and both edits
    // survive.
    b->update(second, changed);
    EXPECT_EQ(row("CAB001"), "CAB001|HDMI cable 2 m|13.2500|1\n");
    EXPECT_EQ(row("CAB002"), "CAB002|USB-C cable|8.9900|0\n");
}

TEST_F(TwoDesks, SecondEditOfTheSameRowIsRefusedAndOverwritesNothing)
{
    const auto a = m_a->tableWriter("tblproducts", Shown);
    const auto b = m_b->tableWriter("tblproducts", Shown);
    const std::vector<Value> seenByA = readRow(*m_a, "BAT001");
    // Both desks read BAT001 before either writes, so B's copy goes stale once A's update lands.
    const std::vector<Value> seenByB = readRow(*m_b, "BAT001");
    std::vector<Value> changed = seenByA;
    changed[2] = text("95");
    a->update(seenByA, changed);
    changed = seenByB;
    changed[3] = text("4");
    try {
        // B's read row still carries the old price, so the writer finds no row matching it. It
        // throws NotFoundMessage rather than writing B's warranty over A's price.
        b->update(seenByB, changed);
        FAIL() << "a lost update";
    } catch (const db::Error& e) {
        EXPECT_STREQ(e.what(), db::TableWriter::NotFoundMessage);
    }
    // A delete from the same stale read is refused in the same way.
    EXPECT_THROW(b->remove(seenByB), db::Error);
    EXPECT_EQ(row("BAT001"), "BAT001|Laptop battery 6-cell|95.0000|1\n");
}

TEST_F(TwoDesks, ChangeOfLetterCaseAtAnotherDeskIsAConflict)
{
    const auto b = m_b->tableWriter("tblproducts", Shown);
    const std::vector<Value> seen = readRow(*m_b, "KEY003");
    // Another connection changes only the letter case of item, behind B's back.
    m_database->run("UPDATE tblproducts SET item = 'WIRELESS MOUSE' WHERE code = 'KEY003'");
    std::vector<Value> changed = seen;
    changed[2] = text("1");
    // item is a citext column (see TableColumnsSayWhereTheyComeFrom), yet a difference only in
    // case still makes B's read row a mismatch, and the update is refused.
    EXPECT_THROW(b->update(seen, changed), db::Error);
    EXPECT_EQ(row("KEY003"), "KEY003|WIRELESS MOUSE|24.9900|NULL\n");
}

TEST_F(TwoDesks, RowsThatCannotBeToldApartAreLeftAlone)
{
    // NET001 and NET002 now agree in item and price, the only two columns this writer shows.
    m_database->run("UPDATE tblproducts SET item = 'Same', price = 1 WHERE code IN ('NET001', "
                    "'NET002')");
    const auto a = m_a->tableWriter("tblproducts", {"item", "price"});
    try {
        // Without the code column, the read values match both rows. The writer throws
        // AmbiguousMessage instead of changing two rows, and the count below shows both are
        // untouched.
        a->update({text("Same"), text("1.0000")}, {text("Other"), text("1")});
        FAIL() << "two rows changed";
    } catch (const db::Error& e) {
        EXPECT_STREQ(e.what(), db::TableWriter::AmbiguousMessage);
    }
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE item = 'Same'"), "2\n");
}

TEST_F(TwoDesks, NewRowTakesDefaultsAndRequiredColumnsAreNamed)
{
    const auto a = m_a->tableWriter("tblproducts", Shown);
    // Of the four shown columns, only code must be given on insert.
    EXPECT_EQ(a->requiredColumns(), std::vector<std::string>{"code"});
    const std::vector<Value> stored =
        a->insert({text("NEW001"), text("New thing"), std::nullopt, std::nullopt});
    EXPECT_EQ(stored,
              (std::vector<Value>{text("NEW001"), text("New thing"), text("0.0000"), Value()}));
    // "new001" differs from the "NEW001" just inserted only in letter case, and that is enough for
    // the insert to be refused.
    EXPECT_THROW(a->insert({text("new001"), text("x"), text("1"), std::nullopt}), db::Error)
        << "codes compare without regard to letter case";
}

TEST_F(TwoDesks, HostileEntriesAreStoredByteForByte)
{
    const auto a = m_a->tableWriter("tblproducts", {"code", "item"});
    // Quotes, backslashes, pattern characters, statement text, marker-like text, control
    // characters, non-ASCII bytes, edge spaces, an empty string and 100000 characters. Each must
    // be stored, read back and matched for update unchanged.
    const std::string entries[] = {
        "it's \"quoted\"",
        "back\\slash\\\\",
        "100% _wild_ [card]",
        "'); DROP TABLE tblproducts; --",
        "$1 ? :CAT",
        "line\nbreak\ttab\r",
        "\xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9",
        "  spaces  ",
        "",
        std::string(100000, 'x'),
    };
    int n = 0;
    for (const std::string& entry : entries) {
        // Codes H0, H1 and so on give each entry its own row. n is already incremented here, so
        // the trace message below numbers entries from 1.
        const std::string code = "H" + std::to_string(n++);
        const std::vector<Value> stored = a->insert({Value(code), Value(entry)});
        EXPECT_EQ(stored[1], Value(entry));
        // Reads back through desk B, a separate connection, so the check sees what reached the
        // server and not just what A returned.
        const auto s = m_b->prepare("SELECT item FROM tblProducts WHERE code = ?");
        s->bindText(1, code);
        db::RowStore store(1);
        s->fetchInto(store, 2);
        ASSERT_EQ(store.rowCount(), 1u);
        EXPECT_EQ(store.value(0, 0), Value(entry)) << "entry " << n;
        // Found again by the very same text, so it can be edited.
        a->update({Value(code), Value(entry)}, {Value(code), Value(entry + "!")});
    }
    // An 8-byte string with a zero byte inside it. The insert is refused as a whole, and the count
    // below shows no row Z was stored.
    EXPECT_THROW(a->insert({text("Z"), Value(std::string("nul\0byte", 8))}), db::Error)
        << "a text the server would cut short";
    EXPECT_EQ(m_database->rows("SELECT count(*) FROM tblproducts WHERE code = 'Z'"), "0\n");
}

TEST_F(TwoDesks, WaitForARowAnotherDeskHoldsEndsWithCancel)
{
    // Desk B holds the row in a transaction left open.
    m_b->begin();
    // The update locks PRI001 inside B's open transaction, so A's later update of the same row has
    // to wait for the lock.
    const auto hold = m_b->prepare("UPDATE tblProducts SET stock = stock + 1 WHERE code = ?");
    hold->bindText(1, "PRI001");
    hold->execute();

    RecordingWait wait;
    // The third call to keepWaiting answers false, which cancels A's blocked update.
    wait.giveUpAt = 3;
    m_a->setWait(&wait);
    const std::optional<db::Error> error = changePrice("PRI001");
    ASSERT_TRUE(error) << "the change went through a held row";
    EXPECT_EQ(error->kind(), db::ErrorKind::Cancelled) << error->what();
    EXPECT_NE(std::string(error->what()).find("nothing was saved"), std::string::npos)
        << error->what();
    EXPECT_EQ(wait.calls, 3);
    // The first cause is OtherDesk: A waited on a lock another session holds, not on server work.
    EXPECT_EQ(wait.causes.front(), db::WaitCause::OtherDesk);
    EXPECT_NE(wait.where.find(m_database->name()), std::string::npos);
    // Rolling back releases B's lock. The row keeps its old price, because A's cancelled change
    // saved nothing.
    m_b->rollback();
    EXPECT_EQ(row("PRI001"), "PRI001|Laser printer mono|159.0000|1\n");
    // The same desk goes on.
    const std::optional<db::Error> again = changePrice("PRI001");
    // With no lock held any more, the same connection posts the change without error after its
    // earlier cancel.
    EXPECT_FALSE(again) << again->what();
    EXPECT_EQ(row("PRI001"), "PRI001|Laser printer mono|1.0000|1\n");
}

TEST_F(TwoDesks, LongStatementIsShownAsSuchAndCanBeCancelled)
{
    RecordingWait wait;
    wait.giveUpAt = 2;
    m_a->setWait(&wait);
    // pg_sleep(60) keeps the server busy without any lock, so the cause reported is ServerWorking.
    // The second call gives up long before the sleep ends.
    const auto s = m_a->prepare("SELECT pg_sleep(60)");
    db::RowStore store(1);
    try {
        s->fetchInto(store, 1);
        FAIL() << "not cancelled";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.kind(), db::ErrorKind::Cancelled) << e.what();
    }
    EXPECT_EQ(wait.causes.front(), db::WaitCause::ServerWorking);
}

// The wait is asked from inside the engine's wait for the result: a wait
// that fails is one given up, and the connection goes on.
TEST_F(TwoDesks, WaitThatFailsCancelsTheStatement)
{
    RecordingWait wait;
    wait.onCall = [] { throw std::runtime_error("the wait failed"); };
    m_a->setWait(&wait);
    const auto s = m_a->prepare("SELECT pg_sleep(60)");
    db::RowStore store(1);
    try {
        s->fetchInto(store, 1);
        FAIL() << "not cancelled";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.kind(), db::ErrorKind::Cancelled) << e.what();
    }
    // A plain read on the same connection still works after the failed wait cancelled the sleep.
    EXPECT_EQ(readRow(*m_a, "CAB001")[0], text("CAB001"));
}

TEST_F(TwoDesks, InterruptFromAnotherThreadStopsTheStatement)
{
    // The stock total taken beforehand shows, at the end, that the interrupted update changed no
    // row.
    const std::string stock = m_database->rows("SELECT sum(stock) FROM tblproducts");
    // The WHERE calls pg_sleep(60) for each row, so the update keeps running on the server long
    // enough to be interrupted.
    const auto s = m_a->prepare("UPDATE tblProducts SET stock = stock + 1 WHERE pg_sleep(60) IS "
                                "NOT NULL");
    // The stopper polls pg_stat_activity every 10 ms through the test database's own connection.
    // Once exactly one matching statement is active, it calls interrupt on A while execute blocks
    // this thread.
    std::thread stopper([&] {
        // Once the statement runs on the server, and not before.
        while (m_database->rows("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                                "'UPDATE%pg_sleep%' AND state = 'active'") != "1\n")
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_a->interrupt();
    });
    try {
        s->execute();
        // ADD_FAILURE rather than FAIL keeps the test going to join below. Leaving a joinable
        // std::thread to be destroyed would call std::terminate.
        ADD_FAILURE() << "not interrupted";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.kind(), db::ErrorKind::Cancelled) << e.what();
    }
    stopper.join();
    // The total is unchanged: the interrupted update was rolled back as a whole.
    EXPECT_EQ(m_database->rows("SELECT sum(stock) FROM tblproducts"), stock);
}

TEST_F(TwoDesks, ConnectionLostBetweenStatementsIsMadeAgainSilently)
{
    // A has a live connection before the cut, so the read after it proves a reconnect.
    readRow(*m_a, "CAB001");
    // Ends every other backend of this database, both desks included. The second argument makes
    // each call wait up to 10000 ms for its backend to end.
    m_database->run("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                    "datname = current_database() AND pid <> pg_backend_pid()");
    // Both desks were cut off; each goes on at its next statement.
    EXPECT_EQ(readRow(*m_a, "CAB001")[0], text("CAB001"));
    // B's writer is made after the cut, and the update through B's new connection lands.
    const auto b = m_b->tableWriter("tblproducts", Shown);
    const std::vector<Value> seen = readRow(*m_b, "CAB001");
    std::vector<Value> changed = seen;
    changed[2] = text("2");
    b->update(seen, changed);
    EXPECT_EQ(row("CAB001"), "CAB001|HDMI cable 2 m|2.0000|1\n");
}

TEST_F(TwoDesks, ChangeCutOffBeforeItsCommitSaysNothingWasSaved)
{
    // Desk B holds a row that command 13 needs; while A waits for it, A's
    // connection is cut.  The change runs in a transaction of A's own, which
    // the server rolls back: nothing was saved, and it is not run again.
    m_b->begin();
    // B locks BAG001 in an open transaction, so A's category-wide update blocks on that row.
    const auto hold = m_b->prepare("UPDATE tblProducts SET stock = stock WHERE code = 'BAG001'");
    hold->execute();
    RecordingWait wait;
    // On the first wait call, this ends every backend of this database that is waiting on a lock;
    // only A's blocked update is.
    wait.onCall = [&] {
        m_database->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                        "wait_event_type = 'Lock' AND datname = current_database()");
    };
    m_a->setWait(&wait);
    const auto raise = m_a->prepare("UPDATE tblProducts SET price = price*1.05 WHERE category = ?");
    raise->bindText(1, "BAG");
    try {
        raise->execute();
        FAIL() << "the cut went unnoticed";
    } catch (const db::Error& e) {
        // Not OutcomeUnknown: the cut came before any commit was asked for, so the error can say
        // plainly that nothing was saved.
        EXPECT_NE(e.kind(), db::ErrorKind::OutcomeUnknown) << e.what();
        EXPECT_NE(std::string(e.what()).find("so nothing was saved"), std::string::npos)
            << e.what();
    }
    m_b->rollback();
    // BAG001 still has its old price after B's rollback, so A's statement was not run again on its
    // new connection.
    EXPECT_EQ(m_database->rows("SELECT price FROM tblproducts WHERE code = 'BAG001'"), "49.9900\n")
        << "run again on its own";
    // The next statement connects again.
    EXPECT_EQ(readRow(*m_a, "BAG001")[2], text("49.9900"));
}

TEST_F(TwoDesks, PostCutOffAtCommitSaysWhatTheRowShows)
{
    // A check that runs at COMMIT and takes long, so that the connection can
    // be cut right there.
    m_database->run("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "PERFORM pg_sleep(60); RETURN NULL; END $$; "
                    "CREATE CONSTRAINT TRIGGER slow AFTER UPDATE ON tblproducts DEFERRABLE "
                    "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    // The deferred constraint trigger sleeps 60 s at COMMIT, so A's post is still inside COMMIT
    // when the wait is first asked.
    RecordingWait wait;
    wait.onCall = [&] {
        // Ends the backend whose current query is COMMIT, which is A's, in the middle of its
        // commit.
        m_database->run("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                        "query = 'COMMIT' AND datname = current_database()");
    };
    m_a->setWait(&wait);
    // The message checked next speaks of what the row shows, so after the cut at COMMIT the writer
    // reads the row again before it reports.
    const std::optional<db::Error> error = changePrice("STO001");
    ASSERT_TRUE(error) << "the cut went unnoticed";
    // The server rolled back; the row read again says so, and only then is it said.
    EXPECT_NE(std::string(error->what()).find("shows that it was not saved"), std::string::npos)
        << error->what();
    // At least one wait call is needed, since the cut is made from inside the wait.
    EXPECT_GE(wait.calls, 1);
    // STO001 keeps its original price, matching the message that it was not saved.
    EXPECT_EQ(row("STO001"), "STO001|External SSD 1 TB|109.0000|3\n");
}

TEST(Unreachable, ServerIsNamedAndNoHang)
{
    // Nothing is expected to listen on port 1. The error must name the server as
    // host:port/database, and the test must end rather than hang.
    try {
        const db::pg::PgConnection nowhere("host=127.0.0.1 port=1 dbname=shop user=nobody",
                                           "tblproducts");
        FAIL() << "connected to nothing";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("\"127.0.0.1:1/shop\""), std::string::npos)
            << e.what();
    }
}

TEST_F(TwoDesks, RoleWithoutRightsIsToldBeforeTheFirstChange)
{
    // A's role may write, so writeRefusal returns no text.
    EXPECT_EQ(m_a->writeRefusal(), "");
    // Roles are shared by the whole server, so the DO block ignores duplicate_object if reader
    // already exists. The role is granted SELECT only.
    m_database->run("DO $$ BEGIN CREATE ROLE reader LOGIN; EXCEPTION WHEN duplicate_object "
                    "THEN NULL; END $$; GRANT SELECT ON tblproducts TO reader");
    // Connects as reader; the refusal is read before any change is tried.
    db::pg::PgConnection reader(m_database->connection() + " user=reader", "tblproducts");
    EXPECT_NE(reader.writeRefusal().find("may not change the table"), std::string::npos);
}

} // namespace
