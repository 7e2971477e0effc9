/*
 * Writes single rows of one table through cached UPDATE, INSERT and DELETE statements built for
 * the writer's column list. Each statement matches the row by its original values, and also by its
 * key when one is given, and returns the key of every row it touches. exactlyOneRow insists on
 * exactly one such row, and readBack then reads the stored values by that key. Every write runs
 * through inTransaction.
 */
#include "SqliteTableWriter.h"

#include "DbError.h"
#include "RequiredColumns.h"
#include "SqliteConnection.h"
#include "Text.h"

#include "Transaction.h"

#include <sqlite3.h>

namespace db {

SqliteTableWriter::SqliteTableWriter(SqliteConnection& connection, std::string table,
                                     std::vector<std::string> columns)
    : m_connection(connection)
    , m_db(connection.handle())
    , m_table(std::move(table))
    , m_columns(std::move(columns))
{
}

// Two terms per column from firstParameter on: columns a and b from 3 give a IS ?3 AND a IS ?3
// COLLATE BINARY AND b IS ?4 AND b IS ?4 COLLATE BINARY, with the names quoted.
std::string SqliteTableWriter::whereOriginal(int firstParameter) const
{
    // IS compares NULL-safely; the term under the column's own collation lets an
    // index find the row, the binary one makes a change of letter case a conflict.
    std::string where;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const std::string column = quotedIdentifier(m_columns[c]);
        // Appended rather than prefixed: GCC 12 warns (-Wrestrict) about "?" + std::string&&.
        std::string parameter = "?";
        parameter += std::to_string(firstParameter + static_cast<int>(c));
        where += (c ? " AND " : "") + column + " IS " + parameter + " AND " + column + " IS " +
                 parameter + " COLLATE BINARY";
    }
    return where;
}

void SqliteTableWriter::bindOriginal(Statement& statement, int firstParameter,
                                     const std::vector<Value>& original) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        statement.bindValue(firstParameter + static_cast<int>(c), original.at(c));
}

// Read once and kept quoted. An empty list throws, and every statement ends in returningKey, so
// none can be built for such a table.
const std::vector<std::string>& SqliteTableWriter::key()
{
    if (!m_key.empty())
        return m_key;
    std::vector<std::string> names = m_connection.tableKey("main", m_table);
    if (names.empty())
        throw Error("The table " + quotedIdentifier(m_table) +
                    " has neither a rowid nor a primary key, so a changed row cannot be read back");
    for (std::string& name : names)
        name = quotedIdentifier(name);
    m_key = std::move(names);
    return m_key;
}

std::string SqliteTableWriter::whereKey(int firstParameter)
{
    // Under the key's own collation, so that its index finds the row.
    std::string where;
    const std::vector<std::string>& names = key();
    for (size_t k = 0; k < names.size(); ++k) {
        std::string parameter = "?";
        parameter += std::to_string(firstParameter + static_cast<int>(k));
        where += (k ? " AND " : "") + names[k] + " = " + parameter;
    }
    return where;
}

// A key of the wrong size throws before anything is bound.
void SqliteTableWriter::bindKey(Statement& statement, int firstParameter,
                                const std::vector<Value>& rowKey)
{
    if (rowKey.size() != key().size())
        throw Error("The row's key does not match the table's, so nothing was changed");
    for (size_t k = 0; k < rowKey.size(); ++k)
        statement.bindValue(firstParameter + static_cast<int>(k), rowKey[k]);
}

// Every statement returns the key of each row it touches, which exactlyOneRow counts and readBack
// looks up.
std::string SqliteTableWriter::returningKey()
{
    std::string names;
    for (const std::string& column : key())
        names += (names.empty() ? "" : ", ") + column;
    return " RETURNING " + names;
}

// Steps to the end and keeps the last row. No rows throws NotFoundMessage and more than one throws
// AmbiguousMessage; either throw leaves inTransaction before its commit.
std::vector<Value> SqliteTableWriter::exactlyOneRow(Statement& statement)
{
    int rows = 0;
    std::vector<Value> found;
    while (statement.step()) {
        found.clear();
        for (int c = 0; c < statement.columnCount(); ++c)
            found.push_back(statement.columnValue(c));
        ++rows;
    }
    if (rows == 0)
        throw Error(NotFoundMessage);
    if (rows > 1)
        throw Error(AmbiguousMessage);
    return found;
}

// Prepared once, selecting the writer's columns by key with ?1 onward in key order, the order in
// which RETURNING gave found. It is reset before binding and after reading, so it holds nothing
// between writes.
std::vector<Value> SqliteTableWriter::readBack(const std::vector<Value>& found)
{
    if (!m_select) {
        std::string sql = "SELECT ";
        for (size_t c = 0; c < m_columns.size(); ++c)
            sql += (c ? ", " : "") + quotedIdentifier(m_columns[c]);
        sql += " FROM " + quotedIdentifier(m_table) + " WHERE ";
        const std::vector<std::string>& names = key();
        for (size_t k = 0; k < names.size(); ++k)
            sql += (k ? " AND " : "") + names[k] + " = ?" + std::to_string(k + 1);
        m_select = std::make_unique<Statement>(m_db, sql);
    }
    m_select->reset();
    for (size_t k = 0; k < found.size(); ++k)
        m_select->bindValue(static_cast<int>(k) + 1, found[k]);
    if (!m_select->step())
        throw Error(NotFoundMessage);
    std::vector<Value> stored;
    for (size_t c = 0; c < m_columns.size(); ++c)
        stored.push_back(m_select->columnValue(static_cast<int>(c)));
    m_select->reset();
    return stored;
}

// Runs as one connection call; a throw from work leaves before the commit, so only a write whose
// work returns is committed.
template <typename Work> auto SqliteTableWriter::inTransaction(Work&& work)
{
    return m_connection.call(true, [&] {
        m_connection.rollback(); // one that a failure left open must not take this write in
        Transaction transaction(m_connection);
        auto result = work();
        transaction.commit();
        return result;
    });
}

// Parameters are ?1..?n for the new values, ?n+1..?2n for the originals and ?2n+1 onward for the
// key. With two columns and a one-part key that is SET a = ?1, b = ?2 WHERE key = ?5 AND original
// terms on ?3 and ?4. The keyed and unkeyed texts differ, so each is cached apart.
WrittenRow SqliteTableWriter::updateRow(const std::vector<Value>& rowKey,
                                        const std::vector<Value>& original,
                                        const std::vector<Value>& changed)
{
    const bool keyed = !rowKey.empty();
    auto& statement = m_update[keyed ? 1 : 0];
    const int n = static_cast<int>(m_columns.size());
    if (!statement) {
        std::string sql = "UPDATE " + quotedIdentifier(m_table) + " SET ";
        for (int c = 0; c < n; ++c)
            sql += (c ? ", " : "") + quotedIdentifier(m_columns[static_cast<size_t>(c)]) + " = ?" +
                   std::to_string(c + 1);
        sql += " WHERE " + (keyed ? whereKey(2 * n + 1) + " AND " : std::string()) +
               whereOriginal(n + 1) + returningKey();
        statement = std::make_unique<Statement>(m_db, sql);
    }
    return inTransaction([&] {
        statement->reset();
        for (size_t c = 0; c < m_columns.size(); ++c)
            statement->bindValue(static_cast<int>(c) + 1, changed.at(c));
        bindOriginal(*statement, n + 1, original);
        if (keyed)
            bindKey(*statement, 2 * n + 1, rowKey);
        std::vector<Value> found = exactlyOneRow(*statement);
        statement->reset();
        // found holds the key RETURNING gave; the row is read back by it, so the result is what
        // the table holds after the write.
        std::vector<Value> stored = readBack(found);
        return WrittenRow{std::move(stored), std::move(found)};
    });
}

// One cached statement per pattern of entered columns, so an omitted column gets the table's
// default: entries for a and c only give (a, c) VALUES (?1, ?2), and none at all gives DEFAULT
// VALUES.
WrittenRow SqliteTableWriter::insertRow(const std::vector<std::optional<Value>>& entered)
{
    std::vector<bool> mask;
    mask.reserve(entered.size());
    for (const auto& value : entered)
        mask.push_back(value.has_value());
    auto& statement = m_inserts[mask];
    if (!statement) {
        std::string names;
        std::string values;
        int n = 0;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (!mask.at(c))
                continue;
            names += (n ? ", " : "") + quotedIdentifier(m_columns[c]);
            values += (n ? ", ?" : "?") + std::to_string(n + 1);
            ++n;
        }
        const std::string sql =
            "INSERT INTO " + quotedIdentifier(m_table) +
            (n ? " (" + names + ") VALUES (" + values + ")" : std::string(" DEFAULT VALUES")) +
            returningKey();
        statement = std::make_unique<Statement>(m_db, sql);
    }
    return inTransaction([&] {
        statement->reset();
        int n = 0;
        for (const auto& value : entered)
            if (value)
                statement->bindValue(++n, *value);
        std::vector<Value> found = exactlyOneRow(*statement);
        statement->reset();
        std::vector<Value> stored = readBack(found);
        return WrittenRow{std::move(stored), std::move(found)};
    });
}

// The originals take ?1..?n and the key ?n+1 onward, the reverse of updateRow's order.
void SqliteTableWriter::removeRow(const std::vector<Value>& rowKey,
                                  const std::vector<Value>& original)
{
    const bool keyed = !rowKey.empty();
    auto& statement = m_delete[keyed ? 1 : 0];
    const int n = static_cast<int>(m_columns.size());
    if (!statement) {
        const std::string sql = "DELETE FROM " + quotedIdentifier(m_table) + " WHERE " +
                                (keyed ? whereKey(n + 1) + " AND " : std::string()) +
                                whereOriginal(1) + returningKey();
        statement = std::make_unique<Statement>(m_db, sql);
    }
    inTransaction([&] {
        statement->reset();
        bindOriginal(*statement, 1, original);
        if (keyed)
            bindKey(*statement, n + 1, rowKey);
        // Only the count matters: a delete that matches no row, or several, throws.
        exactlyOneRow(*statement);
        statement->reset();
        return 0;
    });
}

// Reads the catalogue as a call of its own, so a lock wait goes through the connection's wait
// handling.
std::vector<std::string> SqliteTableWriter::requiredColumns()
{
    return m_connection.call(false, [&] { return db::requiredColumns(m_db, "main", m_table); });
}

} // namespace db
