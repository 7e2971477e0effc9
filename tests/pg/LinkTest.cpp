// The link file and computerdb-link: a link never holds a password, names its
// server table, and --upload copies every product exactly before the data
// file becomes the link.

#include "CommandStatements.h"
#include "ConnectionFailure.h"
#include "DbError.h"
#include "LinkConnection.h"
#include "LinkedTable.h"
#include "Linking.h"
#include "ParameterMarkers.h"
#include "PgTestServer.h"
#include "RowStore.h"
#include "ServerConnection.h"
#include "SqliteHandles.h"
#include "StatementWait.h"
#include "TADOConnection.h"
#include "TADOQuery.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Creates the SQLite file at `path` if it is not there and runs `sql` on it, which may hold
// several statements; the raw connection is handed to db::SqliteHandle for the rest of the scope.
void makeSqliteFile(const std::string& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const db::SqliteHandle file(raw);
    db::executeSql(file.get(), sql, "data file");
}

// The link table always has its two NOT NULL text columns, and `rows` is appended as it stands. An
// empty `rows` leaves the table without a row (the NoRow case), and it may carry further
// statements, as BesideTheTable does when it makes a products table too.
void makeLinkFile(const std::string& path, const std::string& rows)
{
    makeSqliteFile(path, "CREATE TABLE tblProducts_link (connection TEXT NOT NULL, remote_table "
                         "TEXT NOT NULL);" +
                             rows);
}

// Each apostrophe is doubled so the connection string fits inside a SQL string literal, e.g. a'b
// becomes 'a''b'. The remote table is always 'tblproducts'.
std::string linkRow(const std::string& connection)
{
    std::string quoted;
    for (char c : connection)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "INSERT INTO tblProducts_link VALUES ('" + quoted + "', 'tblproducts');";
}

// Gives the text of the db::Error that readTableLink throws, or an empty string when the file is
// read without one; other exception types are not caught here.
std::string refusal(const std::string& path)
{
    try {
        db::readTableLink(path);
    } catch (const db::Error& e) {
        return e.what();
    }
    return {};
}

// One link file that must be refused: `rows` fills the link table and `says` is a fragment the
// refusal must contain.
struct Refused {
    const char* name;
    const char* rows;
    const char* says;
};

std::ostream& operator<<(std::ostream& out, const Refused& r)
{
    return out << r.name;
}

// Needs no server: only the reading of a local file is tested.
class LinkReader : public testing::TestWithParam<Refused> {};

// Each refusal must both give its cause and name the file's path, so the user can tell which file
// to mend.
TEST_P(LinkReader, RefusesABadLinkNamingTheFile)
{
    testdata::TempDir dir;
    const std::string file = dir.file("computerdb.accdb");
    makeLinkFile(file, GetParam().rows);
    const std::string message = refusal(file);
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_NE(message.find(file), std::string::npos) << message;
}

// Three ways of putting a password in the connection (key=value pairs, a URI's user:password, an
// empty password=), then a row count other than one, an empty remote table, a string libpq cannot
// parse, and a products table beside the link.
const Refused BadLinks[] = {
    {"PasswordInPairs",
     "INSERT INTO tblProducts_link VALUES ('host=db dbname=shop password=secret', 'tblproducts')",
     "libpq's password file"},
    {"PasswordInUri",
     "INSERT INTO tblProducts_link VALUES ('postgresql://clerk:secret@db/shop', 'tblproducts')",
     "service file"},
    {"EmptyPassword", "INSERT INTO tblProducts_link VALUES ('host=db password=', 'tblproducts')",
     "client certificate"},
    {"NoRow", "", "exactly one row, not 0"},
    {"TwoRows", "INSERT INTO tblProducts_link VALUES ('host=a', 't'), ('host=b', 't')",
     "exactly one row, not 2"},
    {"EmptyTable", "INSERT INTO tblProducts_link VALUES ('host=a', '')", "as texts"},
    {"NotAConnection", "INSERT INTO tblProducts_link VALUES ('host=a = =', 't')",
     "not one libpq reads"},
    {"BesideTheTable",
     "INSERT INTO tblProducts_link VALUES ('host=a', 't'); CREATE TABLE tblProducts (code TEXT)",
     "holds both"},
};
// The case's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(BadLinks, LinkReader, testing::ValuesIn(BadLinks),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LinkReader, ReadsTheOneRowAndTellsLinkFilesApart)
{
    testdata::TempDir dir;
    const std::string link = dir.file("link.accdb");
    // A URI with a user but no password is taken; the long form is checked to come back unchanged.
    makeLinkFile(link, linkRow("postgresql://clerk@db.example.org/shop?sslmode=verify-full"));
    const db::TableLink read = db::readTableLink(link);
    EXPECT_EQ(read.connection, "postgresql://clerk@db.example.org/shop?sslmode=verify-full");
    EXPECT_EQ(read.remoteTable, "tblproducts");
    EXPECT_TRUE(db::isLinkFile(link));
    const std::string file = dir.file("file.accdb");
    testdata::makeDataFile(file, "");
    EXPECT_FALSE(db::isLinkFile(file));
    // A missing path is no link file, and isLinkFile answers without throwing.
    EXPECT_FALSE(db::isLinkFile(dir.file("missing.accdb")));
}

// A desk whose file kept its products table beside the link would list and
// change its own copy while the others use the server.
TEST(LinkReader, OpenRefusesAFileHoldingBothTheProductsAndALink)
{
    // Both scripts end in a semicolon so that either can be appended to the other.
    const char* link = "CREATE TABLE tblProducts_link (connection TEXT NOT NULL, remote_table "
                       "TEXT NOT NULL); INSERT INTO tblProducts_link VALUES ('host=a', 't');";
    const char* products = "CREATE TABLE tblProducts (code TEXT NOT NULL PRIMARY KEY, category "
                           "TEXT, item TEXT, warranty INTEGER, price REAL, stock INTEGER, sale "
                           "INTEGER NOT NULL DEFAULT 0); INSERT INTO tblProducts (code) VALUES "
                           "('LOCAL');";
    // Both orders of creation, so that the refusal cannot depend on which table came first in the
    // file.
    for (const bool linkFirst : {true, false}) {
        SCOPED_TRACE(linkFirst ? "link made first" : "products table made first");
        testdata::TempDir dir;
        const std::string file = dir.file("computerdb.accdb");
        makeSqliteFile(file,
                       linkFirst ? std::string(link) + products : std::string(products) + link);
        db::TADOConnection connection;
        connection.setConnectionString(std::string("Provider=") + db::TADOConnection::Provider +
                                       ";Data Source=" + file);
        try {
            // Opening must fail, not fall back to the local products table.
            connection.Open();
            ADD_FAILURE() << "the local table was opened";
        } catch (const db::Error& e) {
            EXPECT_NE(std::string(e.what()).find("holds both the products table and a link"),
                      std::string::npos)
                << e.what();
        }
        // The failed Open leaves the connection closed.
        EXPECT_FALSE(connection.Connected());
    }
}

// A connection string and whether tlsWarning must return any text for it.
struct Tls {
    const char* connection;
    bool warned;
};

TEST(LinkConnection, WarnsOfHostsOverTcpWithoutVerifiedTls)
{
    const Tls cases[] = {
        {"dbname=shop", false},
        {"host=/var/run/postgresql dbname=shop", false},
        {"host=db.example.org dbname=shop", true},
        // Whoever set sslmode chose it.
        {"host=db.example.org sslmode=require", false},
        {"host=db.example.org sslmode=disable", false},
        {"host=localhost dbname=shop", false},
        {"host=127.0.0.1 dbname=shop", false},
        {"host=::1 dbname=shop", false},
        {"postgresql://localhost/shop", false},
        {"host=db.example.org sslmode=verify-full", false},
        {"postgresql://db.example.org/shop", true},
        {"postgresql:///shop?host=/tmp", false},
        {"hostaddr=10.0.0.1", true},
        {"host=/tmp,db.example.org", true},
    };
    // A case counts as warned when tlsWarning returns any text.
    for (const Tls& c : cases)
        EXPECT_EQ(!db::pg::tlsWarning(c.connection).empty(), c.warned) << c.connection;
    // In a host list, the warning names the host it is about.
    EXPECT_NE(db::pg::tlsWarning("host=/tmp,db.example.org").find("db.example.org"),
              std::string::npos);
}

// A server named by a service file or PGHOST is read off the connection
// made (begun only: 192.0.2.1 is an address for examples, never answering).
TEST(LinkConnection, WarnsOfAServerThatAServiceFileOrTheEnvironmentNames)
{
    testdata::TempDir dir;
    const std::string services = dir.file("pg_service.conf");
    std::FILE* out = std::fopen(services.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // Both services reach the documentation address by hostaddr; only "safe" sets
    // sslmode=verify-full.
    std::fputs("[shop]\nhost=db.example.org\nhostaddr=192.0.2.1\ndbname=shop\n"
               "[safe]\nhost=db.example.org\nhostaddr=192.0.2.1\nsslmode=verify-full\n",
               out);
    std::fclose(out);
    ::setenv("PGSERVICEFILE", services.c_str(), 1);
    // PQconnectStart only begins the connection, so the test never waits on the unanswering
    // address; the handle owns the PGconn.
    const auto begun = [](const char* conninfo) {
        return db::pg::PgConnHandle(PQconnectStart(conninfo));
    };
    const auto shop = begun("service=shop");
    // The address appears only in the service file, so the warning must come from the begun
    // connection, not from the text "service=shop".
    EXPECT_NE(db::pg::tlsWarning("service=shop", shop.get()).find("192.0.2.1"), std::string::npos);
    const auto safe = begun("service=safe");
    EXPECT_EQ(db::pg::tlsWarning("service=safe", safe.get()), "");
    ::unsetenv("PGSERVICEFILE");
    ::setenv("PGHOSTADDR", "192.0.2.1", 1);
    // The conninfo names no host at all; the warning must come from the environment's address.
    const auto fromEnvironment = begun("dbname=shop");
    EXPECT_NE(db::pg::tlsWarning("dbname=shop", fromEnvironment.get()), "");
    ::unsetenv("PGHOSTADDR");
}

// libpq's message for a failed connection and a fragment that the program's own message must
// contain.
struct Failure {
    const char* libpq;
    const char* says;
};

// libpq's own words for each cause, as it writes them (line breaks and tabs included).
TEST(LinkConnection, SaysTheCauseOfAFailedConnection)
{
    const Failure cases[] = {
        {"connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  password "
         "authentication failed for user \"clerk\"\n",
         "refused the password of the role \"clerk\". Correct it in the password file"},
        {"connection to server at \"db\" (10.0.0.5), port 5432 failed: fe_sendauth: no "
         "password supplied\n",
         "none was found for it. Put a line HOST:PORT:DATABASE:USER:PASSWORD in ~/.pgpass"},
        {"connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  no pg_hba.conf "
         "entry for host \"10.0.0.9\", user \"clerk\", database \"shop\", no encryption\n",
         "access rules (pg_hba.conf)"},
        {"could not translate host name \"db.example.org\" to address: Name or service not "
         "known\n",
         "does not resolve to an address"},
        {"connection to server at \"db\" (10.0.0.5), port 5432 failed: Connection refused\n\tIs "
         "the server running on that host and accepting TCP/IP connections?\n",
         "does not answer"},
        {"connection to server at \"db\" (10.0.0.5), port 5432 failed: timeout expired\n",
         "does not answer"},
        {"connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: FATAL:  "
         "database \"shop\" does not exist\n",
         "holds no such database"},
    };
    // Each message is built for one made-up server and role. It must carry its fragment, keep none
    // of libpq's line breaks or tabs, and not speak of a link.
    for (const Failure& c : cases) {
        const std::string message = db::pg::connectionFailure("db:5432/shop", "clerk", c.libpq);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find_first_of("\n\t"), std::string::npos) << message;
        EXPECT_EQ(message.find("link"), std::string::npos) << message;
    }
}

// Needs a running server; each test gets an empty database of its own and a temporary directory.
class LinkedServer : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PG_SERVER();
        m_database = std::make_unique<pgtest::TestDatabase>(pgtest::TestDatabase::Empty);
    }

    // Runs the built tool; returns its exit status.
    static int runTool(const std::string& arguments, const std::string& output = "/dev/null")
    {
        // Goes through the shell, so `arguments` must already be quoted, with shellQuoted;
        // standard output and error both go to `output`.
        const int status = std::system(
            (std::string(CDB_LINK_TOOL) + " " + arguments + " >" + output + " 2>&1").c_str());
        // The tool's exit code, or -1 when it did not exit normally, as when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Wraps `text` in single quotes. Each apostrophe closes the quoting, adds an escaped quote and
    // reopens it, so it's becomes 'it'\''s'.
    static std::string shellQuoted(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    std::unique_ptr<pgtest::TestDatabase> m_database;
    testdata::TempDir m_dir;
};

TEST_F(LinkedServer, LinkFileOpensTheServerTable)
{
    // The server gets the schema and the sample rows; the link row points at this test's database.
    m_database->run(pgtest::dataFile("schema-postgresql.sql") + pgtest::dataFile("sample.sql"));
    const std::string link = m_dir.file("computerdb.accdb");
    makeLinkFile(link, linkRow(m_database->connection()));
    const std::unique_ptr<db::EngineConnection> engine = db::openLinkedTable(link);
    const auto s = engine->prepare(db::replaceParameterMarkers(commands::N6).sql);
    s->bindText(1, "BAG");
    db::RowStore store(2);
    // Fetches in batches of 100 until the statement is done, so the count covers every row.
    while (!s->done())
        s->fetchInto(store, 100);
    EXPECT_EQ(store.rowCount(), 4u);
    // An empty refusal means the linked table may be written.
    EXPECT_EQ(db::linkedTableWriteRefusal(*engine), "");
}

TEST_F(LinkedServer, ToolRefusesAPasswordAndWritesNothing)
{
    const std::string file = m_dir.file("computerdb.accdb");
    testdata::makeDataFile(file, testdata::SmallRows);
    const std::string before = testdata::fileChecksum(file);
    // A password in key=value form with --upload, then one in a URI without it: both must end with
    // exit code 2.
    EXPECT_EQ(runTool("--upload " + shellQuoted(m_database->connection() + " password=x") + " " +
                      shellQuoted(file)),
              2);
    EXPECT_EQ(runTool(shellQuoted("postgresql://u:pw@localhost/x") + " " + shellQuoted(file)), 2);
    // Neither run touched the file, and no table was made on the server (to_regclass is NULL,
    // printed as "t").
    EXPECT_EQ(testdata::fileChecksum(file), before);
    EXPECT_EQ(m_database->rows("SELECT to_regclass('tblproducts') IS NULL"), "t\n");
}

TEST_F(LinkedServer, ToolWithoutUploadRefusesAFileThatHoldsProducts)
{
    m_database->run(pgtest::dataFile("schema-postgresql.sql"));
    const std::string file = m_dir.file("computerdb.accdb");
    testdata::makeDataFile(file, testdata::SmallRows);
    const std::string before = testdata::fileChecksum(file);
    try {
        // Called directly with the same request as a run without --upload: a file that still holds
        // products is refused, and the message points to --upload.
        linker::linkDataFile({false, false, m_database->connection(), file});
        FAIL() << "products left behind";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("--upload"), std::string::npos) << e.what();
    }
    // The tool refuses it too, with exit code 1, and the file stays as it was.
    EXPECT_EQ(runTool(shellQuoted(m_database->connection()) + " " + shellQuoted(file)), 1);
    EXPECT_EQ(testdata::fileChecksum(file), before);
    // An empty one becomes the link.
    testdata::runSql(file, "DELETE FROM tblProducts");
    // With its products table emptied, the same file links, exit code 0.
    EXPECT_EQ(runTool(shellQuoted(m_database->connection()) + " " + shellQuoted(file)), 0);
    EXPECT_TRUE(db::isLinkFile(file));
}

TEST_F(LinkedServer, UploadCopiesEveryRowExactlyAndKeepsTheOriginal)
{
    const std::string file = m_dir.file("computerdb.accdb");
    // Three extra rows test exactness: quote characters, a tab, a newline, \N and a backslash;
    // empty texts and a lower-case code; extreme decimals, a negative stock; and a row of NULLs
    // but for sale.
    testdata::makeDataFile(
        file, pgtest::dataFile("sample.sql") +
                  "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) "
                  "VALUES ('H1', 'Q''\"', 'tab\there\nline \\N back\\slash', NULL, 0.0001, 0, 1),"
                  " ('h2', '', '', 0, 99999.9999, -5, 0),"
                  " ('H3', NULL, NULL, NULL, NULL, NULL, 0);");
    const std::string before = testdata::fileChecksum(file);
    const char* all = "SELECT code, category, item, warranty, price, stock, sale FROM tblProducts "
                      "ORDER BY code COLLATE BINARY";
    const std::string original = testdata::queryRows(file, all);

    // Upload requested; the table does not exist yet, so linking must create it.
    const linker::LinkResult done =
        linker::linkDataFile({false, true, m_database->connection(), file});
    EXPECT_TRUE(done.createdTable);
    // The sample rows together with the three added above.
    EXPECT_EQ(done.uploaded, 45u);
    EXPECT_TRUE(db::isLinkFile(file));
    // The backup sits beside the file under the name computerdb.before-link.accdb and is byte for
    // byte the file as it was.
    EXPECT_EQ(done.backup, m_dir.file("computerdb.before-link.accdb"));
    EXPECT_EQ(testdata::fileChecksum(done.backup), before);

    // Row by row, each value as the file's engine prints it (12.0 for a whole price).
    std::string fileRows = original;
    // Drops the ".0" before a column separator so that a whole REAL price reads like the server's
    // trim_scale output: "12.0|" becomes "12|".
    for (std::string::size_type at; (at = fileRows.find(".0|")) != std::string::npos;)
        fileRows.erase(at, 2);
    // Sorting by bytes on both sides (COLLATE "C" against BINARY) puts "h2" after the upper-case
    // codes on each, so the two listings can be compared line for line.
    EXPECT_EQ(m_database->rows("SELECT code, category, item, warranty, trim_scale(price), stock, "
                               "sale FROM tblproducts ORDER BY code::text COLLATE \"C\""),
              fileRows);
}

TEST_F(LinkedServer, UploadIntoATableThatHoldsRowsIsRefusedAndChangesNothing)
{
    // The server's table already holds one row, so the upload must not add to it.
    m_database->run(pgtest::dataFile("schema-postgresql.sql") +
                    "INSERT INTO tblproducts (code) VALUES ('THERE')");
    const std::string file = m_dir.file("computerdb.accdb");
    testdata::makeDataFile(file, testdata::SmallRows);
    const std::string before = testdata::fileChecksum(file);
    EXPECT_EQ(
        runTool("--upload " + shellQuoted(m_database->connection()) + " " + shellQuoted(file)), 1);
    // Refused with exit code 1: the file is as it was and the server keeps only its own row.
    EXPECT_EQ(testdata::fileChecksum(file), before);
    EXPECT_EQ(m_database->rows("SELECT code FROM tblproducts"), "THERE\n");
}

// One way to make the server's copy differ from the file, with the fragment the refusal must
// contain.
struct WrongCopy {
    const char* name;
    const char* onFile;   // run on the data file after it is made
    const char* onServer; // run on the server after the schema
    const char* says;
};

// A copy that is not the file's, found by reading both sides back in the
// order of the code: nothing is committed and the data file stays as it was.
TEST_F(LinkedServer, UploadRefusesACopyThatIsNotTheFiles)
{
    // Five decimals on the file, with the file's price trigger dropped first; a BEFORE INSERT
    // trigger that drops B2 on the server; an AFTER INSERT trigger that adds A0 and ZZ9 when B1
    // arrives.
    const WrongCopy cases[] = {
        {"five decimals",
         "DROP TRIGGER tblProducts_price_after_update; UPDATE tblProducts SET price = 1.23456 "
         "WHERE code = 'C2'",
         "", "does not hold the product \"C2\""},
        {"a row dropped", "",
         "CREATE FUNCTION drop_one() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.code = "
         "'B2' THEN RETURN NULL; END IF; RETURN NEW; END $$; CREATE TRIGGER drop_one BEFORE "
         "INSERT ON tblproducts FOR EACH ROW EXECUTE FUNCTION drop_one();",
         "lacks the product \"B2\""},
        {"a row added", "",
         "CREATE FUNCTION add_one() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.code = "
         "'B1' THEN INSERT INTO tblproducts (code) VALUES ('A0'), ('ZZ9'); END IF; RETURN NULL; "
         "END $$; CREATE TRIGGER add_one AFTER INSERT ON tblproducts FOR EACH ROW EXECUTE "
         "FUNCTION add_one();",
         "holds a product \"A0\" that the data file does not"},
    };
    for (const WrongCopy& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database for each case, so that one case's trigger cannot reach the next.
        pgtest::TestDatabase database(pgtest::TestDatabase::Schema);
        // An empty text means that side needs no extra step.
        if (*c.onServer)
            database.run(c.onServer);
        const std::string file = m_dir.file(std::string(c.name) + ".accdb");
        testdata::makeDataFile(file, testdata::SmallRows);
        if (*c.onFile)
            testdata::runSql(file, c.onFile);
        const std::string before = testdata::fileChecksum(file);
        try {
            linker::linkDataFile({false, true, database.connection(), file});
            ADD_FAILURE() << "a wrong copy was committed";
        } catch (const db::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // The server's table is still empty: no part of the wrong copy was committed.
        EXPECT_EQ(database.rows("SELECT count(*) FROM tblproducts"), "0\n");
        EXPECT_EQ(testdata::fileChecksum(file), before);
    }
}

// A second desk's data file as the package installed it holds the sample
// products only: linked without --upload, kept as the backup, byte for byte.
TEST_F(LinkedServer, AFileOfOnlyTheSampleProductsLinksKeepingItAsTheBackup)
{
    // The server already holds the sample and a shop row, so it differs from the file; the file
    // holds the sample alone.
    m_database->run(pgtest::dataFile("schema-postgresql.sql") + pgtest::dataFile("sample.sql") +
                    "INSERT INTO tblproducts (code) VALUES ('SHOP1')");
    const std::string file = m_dir.file("computerdb.accdb");
    testdata::makeDataFile(file, pgtest::dataFile("sample.sql"));
    const std::string before = testdata::fileChecksum(file);
    // Linked without upload, since the file holds nothing but the sample.
    const linker::LinkResult done =
        linker::linkDataFile({false, false, m_database->connection(), file});
    EXPECT_TRUE(done.onlySample);
    EXPECT_TRUE(db::isLinkFile(file));
    EXPECT_EQ(testdata::fileChecksum(done.backup), before);

    // One row more, or one value changed, is a file of the shop's own.
    for (const char* change : {"INSERT INTO tblProducts (code) VALUES ('MINE')",
                               "UPDATE tblProducts SET stock = stock + 1 WHERE code = 'CAB001'"}) {
        SCOPED_TRACE(change);
        // The file is named after the statement's first letter, giving other-I.accdb and
        // other-U.accdb.
        const std::string other = m_dir.file(std::string("other-") + change[0] + ".accdb");
        testdata::makeDataFile(other, pgtest::dataFile("sample.sql"));
        testdata::runSql(other, change);
        const std::string unchanged = testdata::fileChecksum(other);
        try {
            linker::linkDataFile({false, false, m_database->connection(), other});
            ADD_FAILURE() << "linked a file of other products";
        } catch (const db::Error& e) {
            const std::string message = e.what();
            // The refusal names the file and points to --upload, and that file is left unchanged.
            EXPECT_NE(message.find(other), std::string::npos) << message;
            EXPECT_NE(message.find("--upload"), std::string::npos) << message;
        }
        EXPECT_EQ(testdata::fileChecksum(other), unchanged);
    }
}

// On PostgreSQL 15 a role that does not own the database may neither make
// the extension nor make tables in the schema public; each refusal says what
// to do, and doing it lets the upload through.
TEST_F(LinkedServer, ARoleThatMayNotMakeTheTableIsToldWhatToDo)
{
    // A login role with no privileges granted, named after the test database so it does not clash
    // with other tests'.
    const std::string role = m_database->name() + "_clerk";
    m_database->run("CREATE ROLE " + role + " LOGIN");
    // The database's own connection, as the new role.
    const std::string asRole = m_database->connection() + " user=" + role;
    const std::string file = m_dir.file("computerdb.accdb");
    testdata::makeDataFile(file, testdata::SmallRows);
    // The upload as the role: empty on success, otherwise the error's text.
    const auto refusal = [&] {
        try {
            linker::linkDataFile({false, true, asRole, file});
        } catch (const db::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The first refusal is for the extension, and tells the owner to make the role the database's
    // owner.
    const std::string extension = refusal();
    EXPECT_NE(extension.find("may not make the extension citext"), std::string::npos) << extension;
    EXPECT_NE(extension.find("OWNER TO " + role), std::string::npos) << extension;
    // Once the extension exists, the next refusal is for the schema public, and names the GRANT to
    // run.
    m_database->run("CREATE EXTENSION citext");
    const std::string schema = refusal();
    EXPECT_NE(schema.find("GRANT CREATE ON SCHEMA public TO " + role), std::string::npos) << schema;
    EXPECT_FALSE(db::isLinkFile(file));
    // As the database's owner the role gets through, and only now does the file become the link.
    m_database->run("ALTER DATABASE " + m_database->name() + " OWNER TO " + role);
    EXPECT_EQ(refusal(), "");
    EXPECT_TRUE(db::isLinkFile(file));
    // Roles belong to the whole cluster, not to the database, so the role and what it owns are
    // dropped here, after ownership is handed back.
    m_database->run("ALTER DATABASE " + m_database->name() +
                    " OWNER TO CURRENT_USER; "
                    "DROP OWNED BY " +
                    role + "; DROP ROLE " + role);
}

TEST_F(LinkedServer, AServerThatDoesNotAnswerIsSaidSoAndNoticesStayOffTheTerminal)
{
    const std::string file = m_dir.file("computerdb.accdb");
    testdata::makeDataFile(file, testdata::SmallRows);
    try {
        // The host is a socket directory inside the temporary directory where no server listens.
        linker::linkDataFile(
            {false, true, "host=" + m_dir.file("no-server-here") + " dbname=shop", file});
        ADD_FAILURE() << "connected to nothing";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("does not answer"), std::string::npos) << e.what();
    }
    // CREATE EXTENSION IF NOT EXISTS tells of the one there.
    m_database->run("CREATE EXTENSION citext");
    // The tool's standard output and error both go to this file.
    const std::string said = m_dir.file("said.txt");
    EXPECT_EQ(runTool("--upload " + shellQuoted(m_database->connection()) + " " + shellQuoted(file),
                      said),
              0);
    std::ifstream in(said);
    const std::string output((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(output.find("Linked"), std::string::npos) << output;
    // The run succeeded and printed "Linked", but the server's NOTICE about the existing extension
    // did not reach the output.
    EXPECT_EQ(output.find("NOTICE"), std::string::npos) << output;
}

// A table made before the schema refused NaN as a price is named with the
// statement its owner runs; once that ran, the desk links.
TEST_F(LinkedServer, ATableWithoutThePriceCheckIsRefusedSayingWhatToAdd)
{
    // The schema with the check that refuses NaN as a price removed.
    m_database->run(pgtest::dataFile("schema-postgresql.sql") +
                    "ALTER TABLE tblproducts DROP CONSTRAINT tblproducts_price_is_a_number;");
    const std::string file = m_dir.file("computerdb.accdb");
    // Set to the refusal from "ALTER TABLE" to its end; it is then run as it stands.
    std::string alter;
    try {
        linker::linkDataFile({false, false, m_database->connection(), file});
        FAIL() << "linked to a table that takes NaN";
    } catch (const db::Error& e) {
        const std::string message = e.what();
        const auto at = message.find("ALTER TABLE");
        ASSERT_NE(at, std::string::npos) << message;
        alter = message.substr(at);
    }
    // The refusal left no file behind at `file`.
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    m_database->run(alter);
    // With the check back, the same call links: the file that did not exist becomes the link.
    EXPECT_NO_THROW(linker::linkDataFile({false, false, m_database->connection(), file}));
    EXPECT_TRUE(db::isLinkFile(file));
    // The restored check now refuses NaN on the server.
    EXPECT_THROW(m_database->run("INSERT INTO tblproducts (code, price) VALUES ('X', 'NaN')"),
                 std::exception);
}

// The program's wait is asked from inside the engine's own wait for the
// server; a failure there must not unwind through it, but end the statement
// as a wait given up, the connection going on.
TEST_F(LinkedServer, AWaitThatFailsIsAWaitGivenUp)
{
    m_database->run(pgtest::dataFile("schema-postgresql.sql") + pgtest::dataFile("sample.sql"));
    const std::string link = m_dir.file("computerdb.accdb");
    makeLinkFile(link, linkRow(m_database->connection()));
    // Throws at every call instead of answering whether to keep waiting.
    struct FailingWait : db::StatementWait {
        bool keepWaiting(db::WaitCause, const std::string&, std::chrono::milliseconds) override
        {
            throw std::runtime_error("the wait failed");
        }
    } wait;
    db::TADOConnection connection;
    connection.setConnectionString(std::string("Provider=") + db::TADOConnection::Provider +
                                   ";Data Source=" + link);
    connection.setWait(&wait);
    const std::string stock = m_database->rows("SELECT sum(stock) FROM tblproducts");
    db::TADOQuery query(connection);
    // Sleeps long enough for the wait to be asked while the statement runs.
    query.setSQL("UPDATE tblProducts SET stock = stock + 1 WHERE pg_sleep(60) IS NOT NULL");
    try {
        query.ExecSQL();
        ADD_FAILURE() << "the statement ran to its end";
    } catch (const db::Error& e) {
        // The runtime_error is not passed on; the statement ends as a wait given up, of kind
        // Cancelled.
        EXPECT_EQ(e.kind(), db::ErrorKind::Cancelled) << e.what();
    }
    EXPECT_FALSE(connection.waiting());
    // The update was rolled back: the total stock is unchanged.
    EXPECT_EQ(m_database->rows("SELECT sum(stock) FROM tblproducts"), stock);
    query.setSQL("UPDATE tblProducts SET stock = stock + 1 WHERE code = 'CAB001'");
    // The same connection still works and changes exactly the one row.
    EXPECT_EQ(query.ExecSQL(), 1);
}

} // namespace
