/*
 * Writes a listing's edited rows back to one server table by building UPDATE, INSERT and DELETE
 * statements with numbered parameters. parameterText turns each Value into server text, and rowOf
 * turns returned cells back into Values. The constructor reads the table's columns and primary key
 * first, and each shown column must be one of them. With a key, a change goes out through
 * changeInOneTrip and returns the stored shown values plus the key, reading back by key when the
 * rows were lost with the connection. Without a key, the change runs in a marked transaction and
 * must match exactly one row by its original values.
 */
#include "PgTableWriter.h"

#include "AccessDialect.h"
#include "DbError.h"
#include "PgStatement.h"
#include "Text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace db::pg {

// An empty value gives no text, which the parameter list carries as a null; any other value
// becomes the text the server reads back as the same value.
std::optional<std::string> parameterText(const Value& value)
{
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // NaN and the infinities use the spellings the server accepts for its floating
                // types.
                if (std::isnan(v))
                    return std::string("NaN");
                if (std::isinf(v))
                    return std::string(v > 0 ? "Infinity" : "-Infinity");
                // The shortest text that reads back as the same double.
                char buffer[64];
                const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
                return std::string(buffer, result.ptr);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                // Anything else is a Blob, sent in the bytea hex form: bytes 0x01 0xAB become the
                // text "\x01ab".
                static constexpr char Hex[] = "0123456789abcdef";
                std::string text = "\\x";
                for (unsigned char byte : v.bytes) {
                    text += Hex[byte >> 4];
                    text += Hex[byte & 15];
                }
                return text;
            }
        },
        value);
}

PgTableWriter::PgTableWriter(std::shared_ptr<PgSession> session, std::string table,
                             std::vector<std::string> columns)
    : m_session(std::move(session))
    , m_table(std::move(table))
    , m_columns(std::move(columns))
{
    // This must run before the checks below, because column() searches the list that describeTable
    // fills.
    describeTable();
    for (const std::string& name : m_columns)
        column(name); // every shown column must be the table's
}

void PgTableWriter::describeTable()
{
    // Per column, in table order: name, formatted type, whether it is required (not null, with no
    // default, identity or generated value), the type's category, and whether it is in the primary
    // key. Because the rows are ordered by attnum, m_key lists key columns in table order.
    const std::shared_ptr<const PgResult> described = m_session->runOncePerConnection(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), "
        "a.attnotnull AND NOT a.atthasdef AND a.attidentity = '' AND a.attgenerated = '', "
        "t.typcategory, coalesce(a.attnum = ANY (i.indkey), false) "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum",
        {m_table});
    const PgResult& result = *described;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        TableColumn c;
        c.name = PQgetvalue(result.get(), r, 0);
        c.type = PQgetvalue(result.get(), r, 1);
        c.required = PQgetvalue(result.get(), r, 2)[0] == 't';
        // Numbers and yes/no by value, everything else by its exact text.
        const char category = PQgetvalue(result.get(), r, 3)[0];
        // Category N is numeric and B is boolean; columns of these types compare by value, while
        // the others compare through their text form.
        c.comparesAsText = category != 'N' && category != 'B';
        if (PQgetvalue(result.get(), r, 4)[0] == 't')
            m_key.push_back(c.name);
        m_tableColumns.push_back(std::move(c));
    }
}

const PgTableWriter::TableColumn& PgTableWriter::column(const std::string& name) const
{
    for (const TableColumn& c : m_tableColumns)
        if (c.name == name)
            return c;
    throw Error("The table " + m_table + " on the server " + quoted(m_session->server()) +
                " has no column " + quoted(name));
}

// Matches each shown column to the value read from it. A null becomes IS NULL and takes no
// parameter, so numbering continues from params.size(). For example, with two parameters already
// bound, originals (5, null, "a") give "x = $3 AND y IS NULL AND z::text = $4" when z compares as
// text.
std::string PgTableWriter::whereOriginal(const std::vector<Value>& original, Params& params) const
{
    std::string where;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const std::string name = quotedIdentifier(m_columns[c]);
        where += c ? " AND " : "";
        const Value& value = original.at(c);
        if (isNull(value)) {
            where += name + " IS NULL";
            continue;
        }
        params.push_back(parameterText(value));
        std::string parameter = "$";
        parameter += std::to_string(params.size());
        where += column(m_columns[c]).comparesAsText ? name + "::text = " + parameter
                                                     : name + " = " + parameter;
    }
    return where;
}

// Each part ends with " AND " so that whereOriginal's text follows directly. An empty key yields
// no text, and a key of the wrong length throws before anything is sent.
std::string PgTableWriter::whereKey(const std::vector<Value>& key, Params& params) const
{
    if (key.empty())
        return {};
    if (key.size() != m_key.size())
        throw Error("The row's key does not match the table's, so nothing was changed");
    std::string where;
    for (size_t k = 0; k < key.size(); ++k) {
        params.push_back(parameterText(key[k]));
        where += quotedIdentifier(m_key[k]) + " = $" + std::to_string(params.size()) + " AND ";
    }
    return where;
}

std::string PgTableWriter::returning() const
{
    // With a key, only the key comes back, and exactlyOneRow then reads the stored row by it;
    // without a key, the shown columns come back.
    const std::vector<std::string>& names = m_key.empty() ? m_columns : m_key;
    std::string list;
    for (const std::string& name : names)
        list += quotedIdentifier(name) + ", ";
    list.resize(list.size() - 2);
    return " RETURNING " + list;
}

// Shown columns come first, then the key; changeByKey splits the returned row at m_columns.size().
std::string PgTableWriter::returningStored() const
{
    std::string list;
    for (const std::string& name : m_columns)
        list += quotedIdentifier(name) + ", ";
    for (const std::string& name : m_key)
        list += quotedIdentifier(name) + ", ";
    list.resize(list.size() - 2);
    return " RETURNING " + list;
}

// Converts count cells starting at column first. The kind is taken as for a table column, so
// numeric values stay exact text.
std::vector<Value> PgTableWriter::rowOf(const PGresult* result, int row, int first, int count) const
{
    std::vector<Value> values;
    for (int c = first; c < first + count; ++c) {
        if (PQgetisnull(result, row, c)) {
            values.emplace_back();
            continue;
        }
        const std::string text(PQgetvalue(result, row, c),
                               static_cast<size_t>(PQgetlength(result, row, c)));
        switch (cellKind(PQftype(result, c), true)) {
        case CellKind::Integer:
            values.emplace_back(std::int64_t{std::atoll(text.c_str())});
            break;
        case CellKind::Boolean:
            values.emplace_back(std::int64_t{text == "t" ? 1 : 0});
            break;
        case CellKind::Real:
            values.emplace_back(std::strtod(text.c_str(), nullptr));
            break;
        case CellKind::Blob: {
            size_t length = 0;
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(text.c_str()), &length);
            if (!bytes)
                throw std::bad_alloc();
            values.emplace_back(Blob{std::string(reinterpret_cast<char*>(bytes), length)});
            PQfreemem(bytes);
            break;
        }
        case CellKind::ExactText:
        case CellKind::Text:
            values.emplace_back(text);
            break;
        }
    }
    return values;
}

// Without a key, the single returned row is the stored shown values. With a key, it is the key,
// and a second query reads the shown values through it.
WrittenRow PgTableWriter::exactlyOneRow(const PGresult* result)
{
    if (PQntuples(result) == 0)
        throw Error(NotFoundMessage);
    if (PQntuples(result) > 1)
        throw Error(AmbiguousMessage);
    std::vector<Value> found = rowOf(result, 0, 0, PQnfields(result));
    if (m_key.empty())
        return {std::move(found), {}};
    std::vector<Value> stored = readBack(found);
    return {std::move(stored), std::move(found)};
}

// Key values bind as $1, $2 and so on in m_key order. Anything other than exactly one row counts
// as not found.
std::vector<Value> PgTableWriter::readBack(const std::vector<Value>& key)
{
    std::string sql = "SELECT ";
    for (size_t c = 0; c < m_columns.size(); ++c)
        sql += (c ? ", " : "") + quotedIdentifier(m_columns[c]);
    sql += " FROM " + m_table + " WHERE ";
    Params params;
    for (size_t k = 0; k < m_key.size(); ++k) {
        params.push_back(parameterText(key.at(k)));
        sql += (k ? " AND " : "") + quotedIdentifier(m_key[k]) + " = $" + std::to_string(k + 1);
    }
    const PgResult result = m_session->run(sql, params);
    if (PQntuples(result.get()) != 1)
        throw Error(NotFoundMessage);
    return rowOf(result.get(), 0, 0, PQnfields(result.get()));
}

// Runs the work again only on Retry-kind errors, for at most four attempts in all; any other
// error, or a failure on the fourth attempt, is rethrown.
template <typename Work> auto PgTableWriter::retried(Work&& work)
{
    constexpr int Attempts = 4;
    for (int attempt = 1;; ++attempt) {
        try {
            return work();
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::Retry || attempt == Attempts)
                throw;
        }
    }
}

// Each attempt begins its own marked transaction. Any exception rolls it back before rethrowing,
// so retried sees the error after the rollback.
template <typename Work> auto PgTableWriter::inTransaction(Work&& work)
{
    return retried([&] {
        // The session settles a COMMIT lost on the way by the transaction's mark.
        m_session->begin(true);
        try {
            auto result = work();
            m_session->commit();
            return result;
        } catch (...) {
            m_session->rollback();
            throw;
        }
    });
}

WrittenRow PgTableWriter::changeByKey(const std::string& change, const Params& params,
                                      const std::optional<std::vector<Value>>& keyAfter)
{
    return retried([&] {
        const std::optional<PgResult> rows = m_session->changeInOneTrip(change, params);
        // No result means the change went through but its returned row did not arrive.
        if (!rows) {
            // Saved, but the rows went with the connection: read back by the key.
            if (!keyAfter)
                throw Error("The new row was saved on the server " + quoted(m_session->server()) +
                            ", but the connection was lost before the server sent it back. Run "
                            "the listing again to see it");
            return WrittenRow{readBack(*keyAfter), *keyAfter};
        }
        const PGresult* result = rows->get();
        if (PQntuples(result) == 0)
            throw Error(NotFoundMessage);
        if (PQntuples(result) > 1)
            throw Error(AmbiguousMessage);
        // For example, with shown columns (name, id) and key (id), returned cells 0 to 1 are the
        // stored values and cell 2 is the key.
        const int shown = static_cast<int>(m_columns.size());
        return WrittenRow{rowOf(result, 0, 0, shown),
                          rowOf(result, 0, shown, PQnfields(result) - shown)};
    });
}

// Starts from the given key parts and replaces each one with a shown column of the same name that
// has a value. It gives nullopt if any part is still empty. For key (id), shown columns (name, id)
// and entered ("x", 7), the result is [7].
std::optional<std::vector<Value>>
PgTableWriter::keyFrom(std::vector<std::optional<Value>> key,
                       const std::vector<std::optional<Value>>& shown) const
{
    for (size_t k = 0; k < m_key.size(); ++k)
        for (size_t c = 0; c < m_columns.size() && c < shown.size(); ++c)
            if (m_columns[c] == m_key[k] && shown[c])
                key[k] = shown[c];
    std::vector<Value> values;
    for (const std::optional<Value>& part : key) {
        if (!part)
            return std::nullopt;
        values.push_back(*part);
    }
    return values;
}

WrittenRow PgTableWriter::updateRow(const std::vector<Value>& key,
                                    const std::vector<Value>& original,
                                    const std::vector<Value>& changed)
{
    Params params;
    std::string sql = "UPDATE " + m_table + " SET ";
    for (size_t c = 0; c < m_columns.size(); ++c) {
        params.push_back(parameterText(changed.at(c)));
        sql += (c ? ", " : "") + quotedIdentifier(m_columns[c]) + " = $" +
               std::to_string(params.size());
    }
    // The key's and the originals' parameters are numbered after the SET's. With two shown
    // columns, SET uses $1 and $2 and a one-part key uses $3.
    sql += " WHERE " + whereKey(key, params);
    sql += whereOriginal(original, params);
    if (!key.empty()) {
        // The key after the change: a shown key column takes its new value.
        const std::vector<std::optional<Value>> before(key.begin(), key.end());
        const std::vector<std::optional<Value>> after(changed.begin(), changed.end());
        return changeByKey(sql + returningStored(), params, keyFrom(before, after));
    }
    // Inside the transaction, exactlyOneRow's throw on zero or several matched rows rolls the
    // update back.
    return inTransaction([&] {
        const PgResult result = m_session->run(sql + returning(), params, true);
        return exactlyOneRow(result.get());
    });
}

WrittenRow PgTableWriter::insertRow(const std::vector<std::optional<Value>>& entered)
{
    Params params;
    std::string names;
    std::string values;
    // Only entered columns are named, so the others take the table's defaults.
    for (size_t c = 0; c < m_columns.size() && c < entered.size(); ++c) {
        if (!entered[c])
            continue;
        params.push_back(parameterText(*entered[c]));
        names += (names.empty() ? "" : ", ") + quotedIdentifier(m_columns[c]);
        values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
    }
    const std::string sql =
        "INSERT INTO " + m_table +
        (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")");
    // An insert needs the key only for reading back after a lost connection. If a key column was
    // not entered, keyFrom yields nullopt and that case throws instead.
    if (!m_key.empty())
        return changeByKey(sql + returningStored(), params,
                           keyFrom(std::vector<std::optional<Value>>(m_key.size()), entered));
    return inTransaction([&] {
        const PgResult result = m_session->run(sql + returning(), params, true);
        return exactlyOneRow(result.get());
    });
}

void PgTableWriter::removeRow(const std::vector<Value>& key, const std::vector<Value>& original)
{
    Params params;
    std::string sql = "DELETE FROM " + m_table + " WHERE " + whereKey(key, params);
    sql += whereOriginal(original, params) + " RETURNING true";
    if (!key.empty()) {
        retried([&] {
            const std::optional<PgResult> rows = m_session->changeInOneTrip(sql, params);
            // No rows back: the connection went, and the mark says it was saved.
            if (rows && PQntuples(rows->get()) == 0)
                throw Error(NotFoundMessage);
            return 0;
        });
        return;
    }
    // Without a key, a delete that removed several rows is rolled back by the AmbiguousMessage
    // throw.
    inTransaction([&] {
        const PgResult result = m_session->run(sql, params, true);
        if (PQntuples(result.get()) == 0)
            throw Error(NotFoundMessage);
        if (PQntuples(result.get()) > 1)
            throw Error(AmbiguousMessage);
        return 0;
    });
}

// These are the columns that an insert cannot leave out, because the server has no value of its
// own for them.
std::vector<std::string> PgTableWriter::requiredColumns()
{
    std::vector<std::string> names;
    for (const TableColumn& c : m_tableColumns)
        if (c.required)
            names.push_back(c.name);
    return names;
}

} // namespace db::pg
