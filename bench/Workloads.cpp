/*
 * The benchmark's workloads over one data file, each reaching the same rows a different way: a
 * bare SQLite connection stepping statements itself, the program's own connection, query or row
 * set, and Qt's SQLite driver behind a QSqlQueryModel. Listings gives each listing both as the
 * program sends it and as the engine gets it, so every path runs the same statement. rawRead folds
 * each value into a checksum so that every column is really read.
 */
#include "Workloads.h"

#include "CommandStatements.h"
#include "EngineConnection.h"
#include "RowSet.h"
#include "SqliteConnection.h"
#include "Statement.h"
#include "TADOConnection.h"
#include "TADOQuery.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>

namespace bench {

// Fields run name, program text, engine text, parameter name, value; only the LIKE listing has a
// parameter, bound as the one "?" of its engine text, while "select*" sends the same text both
// ways.
const std::array<Listing, 4> Listings{{
    {"price<100", commands::N1, "SELECT item, price FROM tblProducts WHERE price < 100", nullptr,
     nullptr},
    {"like%e%", commands::Search, "SELECT item FROM tblProducts WHERE item LIKE ?", "PATTERN",
     "%e%"},
    {"select*", "SELECT * FROM tblProducts", "SELECT * FROM tblProducts", nullptr, nullptr},
    {"groupby", commands::N10, "SELECT category,count(*) from tblProducts group by category",
     nullptr, nullptr},
}};

namespace {

void check(int rc, sqlite3* db)
{
    // ROW and DONE count as success, so the code of a last step can pass through the same check;
    // any other code throws with the connection's message.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

std::string connectionString(const std::string& path)
{
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + path + ";Persist Security Info=False";
}

} // namespace

RawConnection::RawConnection(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    // With DQS_DML on, a double-quoted string in a DML statement that names no column is taken as
    // a string literal.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
    check(sqlite3_exec(m_db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr,
                       nullptr, nullptr),
          m_db);
}

RawConnection::~RawConnection()
{
    sqlite3_close_v2(m_db);
}

ReadResult rawRead(sqlite3* db, const Listing& listing, size_t maxRows)
{
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, listing.engineText, -1, &stmt, nullptr), db);
    // SQLITE_STATIC binds without a copy, so the value must outlive the statement; the values in
    // Listings are string literals.
    if (listing.value)
        sqlite3_bind_text(stmt, 1, listing.value, -1, SQLITE_STATIC);
    ReadResult result;
    const int columns = sqlite3_column_count(stmt);
    // The row limit is tested before each step, so maxRows 0 steps nothing.
    while (result.rows < maxRows && sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                // Integers add as unsigned, so a sum past 2^64 wraps instead of overflowing.
                result.checksum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c));
                break;
            case SQLITE_FLOAT: {
                const double value = sqlite3_column_double(stmt, c);
                std::uint64_t bits;
                // A float adds its bit pattern: 1.0 adds 0x3FF0000000000000.
                std::memcpy(&bits, &value, sizeof bits);
                result.checksum += bits;
                break;
            }
            case SQLITE_TEXT: {
                const unsigned char* text = sqlite3_column_text(stmt, c);
                const int size = sqlite3_column_bytes(stmt, c);
                // Text adds its byte length plus its first byte: "abc" adds 3 + 97 = 100; empty
                // text adds 0 and reads no byte.
                result.checksum += static_cast<std::uint64_t>(size) + (size ? text[0] : 0u);
                break;
            }
            default:
                // NULL and blob values add one each.
                ++result.checksum;
                break;
            }
        }
        ++result.rows;
    }
    sqlite3_finalize(stmt);
    return result;
}

long long rawExec(sqlite3* db, const char* sql, const char* value)
{
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db);
    if (value)
        sqlite3_bind_text(stmt, 1, value, -1, SQLITE_STATIC);
    int rc;
    // Rows are stepped through and dropped; the last code is checked after finalize, so DONE
    // passes and an error throws.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    check(rc, db);
    return sqlite3_changes64(db);
}

// The connection is built first because the query takes it by reference.
OurConnection::OurConnection(const std::string& path)
    : connection(std::make_unique<db::TADOConnection>())
    , query(std::make_unique<db::TADOQuery>(*connection))
{
    connection->setConnectionString(connectionString(path));
    connection->Open();
    // The check of the whole file after Open belongs to start-up; measured
    // there, it would only add noise to every figure here.
    connection->waitForIntegrityCheck();
}

OurConnection::~OurConnection()
{
    // The query goes before the connection it was built on.
    query.reset();
}

void ourOpen(db::TADOQuery& query, const Listing& listing)
{
    // Closing first lets the new text replace the open listing; the parameter is set by name once
    // the text is in.
    query.Close();
    query.setSQL(listing.text);
    if (listing.parameter)
        query.ParamByName(listing.parameter).setValue(listing.value);
    query.Open();
}

sqlite3* sqliteHandle(const db::TADOConnection& connection)
{
    // The reference cast throws std::bad_cast if the engine is not a SqliteConnection.
    return dynamic_cast<db::SqliteConnection&>(*connection.engine()).handle();
}

ReadResult ourRowSet(db::EngineConnection& engine, const Listing& listing, size_t rows)
{
    auto statement = engine.prepare(listing.engineText);
    if (listing.value)
        statement->bindText(1, listing.value);
    db::RowSet rowSet(engine, std::move(statement));
    ReadResult result;
    result.rows = rowSet.fetch(rows);
    // The checksum here is only the length of the first cell's text, or 0 when no row came back.
    result.checksum = result.rows ? rowSet.cell(0, 0).text.size() : 0;
    return result;
}

QtConnection::QtConnection(const std::string& path)
{
    // Each connection gets its own name (bench0, bench1, ...), as Qt keys connections by name and
    // addDatabase replaces a connection already under that name.
    static std::atomic<int> next{0};
    m_name = QStringLiteral("bench%1").arg(next++);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    database.setDatabaseName(QString::fromStdString(path));
    if (!database.open())
        throw std::runtime_error("Qt cannot open " + path + ": " +
                                 database.lastError().text().toStdString());
}

QtConnection::~QtConnection()
{
    // The handle from database() is a temporary, so no copy is alive when removeDatabase runs.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

std::unique_ptr<QSqlQueryModel> QtConnection::open(const Listing& listing) const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.prepare(QString::fromUtf8(listing.engineText)))
        throw std::runtime_error(query.lastError().text().toStdString());
    if (listing.value)
        query.addBindValue(QString::fromUtf8(listing.value));
    if (!query.exec())
        throw std::runtime_error(query.lastError().text().toStdString());
    auto model = std::make_unique<QSqlQueryModel>();
    model->setQuery(std::move(query));
    return model;
}

void qtFetchAll(QSqlQueryModel& model)
{
    // Each fetchMore loads another batch into the model until the query has no rows left.
    while (model.canFetchMore())
        model.fetchMore();
}

} // namespace bench
