/*
 * Prepares and steps one statement of the SQLite engine. A read whose columns all come straight
 * from one table is rewritten, when keyedSelect can, to put that table's key first. The rewritten
 * text is kept on the connection, and later prepares of the same text reuse it once keyAsKept
 * finds it still fits. Steps go through the connection's call, and a change made outside a
 * transaction of ours gets one of its own.
 */
#include "SqliteStatement.h"

#include "DbError.h"
#include "KeyedSelect.h"
#include "SqliteConnection.h"
#include "StoredRow.h"
#include "Text.h"
#include "Transaction.h"

#include <cctype>
#include <optional>
#include <sqlite3.h>

namespace db {

namespace {

// Metadata calls give null when a column has nothing to report, such as an expression's origin;
// the empty string that results is what keyAsKept and carryKeys treat as not a plain column.
std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

std::vector<Column> describeColumns(sqlite3_stmt* stmt)
{
    std::vector<Column> columns;
    const int count = sqlite3_column_count(stmt);
    columns.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
        columns.push_back(
            {text(sqlite3_column_name(stmt, c)), text(sqlite3_column_decltype(stmt, c)),
             text(sqlite3_column_database_name(stmt, c)), text(sqlite3_column_table_name(stmt, c)),
             text(sqlite3_column_origin_name(stmt, c))});
    }
    return columns;
}

} // namespace

// preparedOnce sets m_keyParts while m_statement is initialised, which is why m_keyParts is
// declared first; the other members are read from whichever text was prepared.
SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string_view sql)
    : m_connection(connection)
    , m_statement(preparedOnce(connection, sql, m_keyParts))
    , m_changesData(!sqlite3_stmt_readonly(m_statement.handle()))
    , m_columns(describeColumns(m_statement.handle()))
{
    // A kept text whose description no longer fits is dropped for this statement, and the text as
    // written is prepared instead, with no key.
    if (m_keyParts > 0 && !keyAsKept()) {
        m_statement = Statement(connection.handle(), sql);
        m_changesData = !sqlite3_stmt_readonly(m_statement.handle());
        m_columns = describeColumns(m_statement.handle());
        m_keyParts = 0;
    }
    // Hides the key's columns: a kept text of rowid, a and b, with one key part, leaves a and b
    // shown.
    m_columns.erase(m_columns.begin(), m_columns.begin() + m_keyParts);
    if (!m_changesData && m_keyParts == 0)
        carryKeys(sql);
}

// Any failure to prepare the kept text, except running out of memory or a cancel, falls back to
// the text as written; a failure of that text then reaches the caller.
Statement SqliteStatement::preparedOnce(SqliteConnection& connection, std::string_view sql,
                                        int& keyParts)
{
    if (const SqliteConnection::KeyedText* keyed = connection.keyedText(sql)) {
        try {
            Statement statement(connection.handle(), keyed->sql);
            keyParts = keyed->parts;
            return statement;
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::OutOfMemory || e.kind() == ErrorKind::Cancelled)
                throw;
        }
    }
    return Statement(connection.handle(), sql);
}

// Requires at least one shown column, all of them plain columns of one table, and a key for that
// table with exactly m_keyParts names, each matching its leading column without regard to letter
// case.
bool SqliteStatement::keyAsKept()
{
    // Still a listing of one table's columns after that table's key.
    const auto parts = static_cast<size_t>(m_keyParts);
    if (m_changesData || m_columns.size() <= parts)
        return false;
    const Column& first = m_columns[parts];
    for (size_t c = parts; c < m_columns.size(); ++c)
        if (m_columns[c].origin.empty() || m_columns[c].table != first.table ||
            m_columns[c].database != first.database)
            return false;
    const std::vector<std::string>& key = m_connection.tableKey(first.database, first.table);
    if (key.size() != parts)
        return false;
    for (size_t k = 0; k < parts; ++k)
        if (m_columns[k].table != first.table || m_columns[k].database != first.database ||
            !equalNoCase(m_columns[k].origin, key[k]))
            return false;
    return true;
}

// Tried only when every column is a plain column of one table; keyedSelect rewrites the text with
// the quoted key names first, or gives nothing when it cannot.
void SqliteStatement::carryKeys(std::string_view sql)
{
    if (m_columns.empty())
        return;
    const Column& first = m_columns.front();
    for (const Column& column : m_columns)
        if (column.origin.empty() || column.table != first.table ||
            column.database != first.database)
            return;
    sqlite3* db = m_connection.handle();
    const std::vector<std::string>& key = m_connection.tableKey(first.database, first.table);
    std::vector<std::string> terms;
    terms.reserve(key.size());
    for (const std::string& name : key)
        terms.push_back(quotedIdentifier(name));
    const std::optional<std::string> keyed = keyedSelect(sql, terms);
    if (!keyed)
        return;
    std::optional<Statement> statement;
    try {
        statement.emplace(db, *keyed);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::OutOfMemory || e.kind() == ErrorKind::Cancelled)
            throw;
        return; // a name the text means otherwise (a join's alias): no key, as before
    }
    // The text is only a guess at the statement's shape; the description decides.
    const std::vector<Column> columns = describeColumns(statement->handle());
    // The rewrite must describe the key parts and then exactly the shown columns: two shown
    // columns and a one-part key give three, matched by name, origin, table and database.
    if (columns.size() != m_columns.size() + key.size())
        return;
    for (size_t k = 0; k < key.size(); ++k) {
        const Column& part = columns[k];
        if (part.table != first.table || part.database != first.database ||
            !equalNoCase(part.origin, key[k]))
            return;
    }
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column& shown = columns[key.size() + c];
        if (shown.name != m_columns[c].name || shown.origin != m_columns[c].origin ||
            shown.table != m_columns[c].table || shown.database != m_columns[c].database)
            return;
    }
    // m_columns stays as the shown columns, and the text is kept so that preparedOnce reuses it
    // for the next statement of the same text.
    m_statement = std::move(*statement);
    m_keyParts = static_cast<int>(key.size());
    m_connection.keepKeyedText(sql, {*keyed, m_keyParts});
}

int SqliteStatement::parameterCount() const
{
    return m_statement.parameterCount();
}

void SqliteStatement::bindText(int index, std::string_view text)
{
    m_statement.bindText(index, text);
}

void SqliteStatement::bindNull(int index)
{
    m_statement.bindNull(index);
}

// Uses the connection's extended code when there is one, and rc when that code is zero.
void SqliteStatement::failed(int rc)
{
    // The error's text is only reliable before the reset that follows.
    const int code = sqlite3_extended_errcode(m_connection.handle());
    Error error = m_connection.stepFailure(code ? code : rc, m_changesData);
    m_statement.reset();
    throw error;
}

// Appends at most maxRows rows and returns how many; once done it returns 0 without stepping.
// Reaching the end or failing marks the statement done.
size_t SqliteStatement::fetchInto(RowStore& store, size_t maxRows)
{
    if (m_done)
        return 0;
    return m_connection.call(m_changesData, [&] {
        sqlite3_stmt* stmt = m_statement.handle();
        size_t fetched = 0;
        try {
            // The hot loop of every listing: nothing here but the step and the copy.
            while (fetched < maxRows) {
                const int rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW) {
                    appendRow(store, stmt, m_keyParts);
                    ++fetched;
                    continue;
                }
                m_done = true;
                if (rc != SQLITE_DONE)
                    failed(rc);
                m_statement.reset(); // lets go of the read lock at once
                break;
            }
        } catch (...) {
            // Final: stepping the reset statement again would start the result over.
            m_done = true;
            m_statement.reset();
            throw;
        }
        return fetched;
    });
}

// Steps to the end and returns the connection's change count. Only a statement that changes data,
// runs outside any transaction and is not VACUUM gets a transaction of its own, committed after
// the reset.
long long SqliteStatement::execute()
{
    return m_connection.call(m_changesData, [&] {
        // SQLite may report a statement that commits by itself interrupted
        // after it has committed; in a transaction of ours the commit is the
        // COMMIT, which is never stopped, and an interrupt is rolled back.
        std::optional<Transaction> transaction;
        if (m_changesData && !m_connection.inTransaction() && !outsideTransactions())
            transaction.emplace(m_connection);
        try {
            while (m_statement.step()) {
            }
        } catch (...) {
            m_done = true;
            throw;
        }
        m_done = true;
        m_statement.reset();
        const long long changed = m_changesData ? sqlite3_changes64(m_connection.handle()) : 0;
        if (transaction)
            transaction->commit();
        return changed;
    });
}

bool SqliteStatement::outsideTransactions() const
{
    // VACUUM, the one statement that changes the file and cannot run in a
    // transaction, changes no row either.
    std::string_view sql = sqlite3_sql(m_statement.handle());
    while (!sql.empty()) {
        if (std::isspace(static_cast<unsigned char>(sql.front()))) {
            sql.remove_prefix(1);
        } else if (sql.starts_with("--")) {
            const size_t end = sql.find('\n');
            sql.remove_prefix(end == std::string_view::npos ? sql.size() : end);
        } else if (sql.starts_with("/*")) {
            const size_t end = sql.find("*/", 2);
            sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 2);
        } else {
            break;
        }
    }
    constexpr std::string_view Vacuum = "VACUUM";
    return sql.size() >= Vacuum.size() &&
           sqlite3_strnicmp(sql.data(), Vacuum.data(), static_cast<int>(Vacuum.size())) == 0 &&
           (sql.size() == Vacuum.size() ||
            !std::isalnum(static_cast<unsigned char>(sql[Vacuum.size()])));
}

} // namespace db
