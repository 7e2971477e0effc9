/*
 * Wraps one prepared SQLite statement for its whole life: the constructor prepares the SQL and
 * takes ownership of the handle, the bind calls map each alternative of a Value to SQLite's typed
 * bind functions, step advances through the rows and turns any failure into a thrown db::Error,
 * and columnValue reads a column of the current row back into a Value. Every error code goes
 * through check or failure together with the connection. execute runs a whole statement and
 * discards its rows.
 */
#include "Statement.h"

#include "DbError.h"
#include "ResultCodes.h"

#include <sqlite3.h>

namespace db {

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const noexcept
{
    sqlite3_finalize(stmt);
}

Statement::Statement(sqlite3* db, std::string_view sql)
    : m_db(db)
{
    sqlite3_stmt* stmt = nullptr;
    // The size is passed, so the SQL need not end in a null character; a null tail pointer means
    // that only the first statement in the text is prepared and the rest is ignored.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // The handle is handed to its owner before check can throw, so whatever prepare returned is
    // finalized.
    m_stmt.reset(stmt);
    check(rc, db);
    // A success with no handle means the text held no statement, only whitespace or comments.
    if (!stmt)
        throw Error("The statement is empty");
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(handle());
}

void Statement::bindText(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive this call.
    check(sqlite3_bind_text64(handle(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          m_db);
}

void Statement::bindNull(int index)
{
    check(sqlite3_bind_null(handle(), index), m_db);
}

void Statement::bindValue(int index, const Value& value)
{
    int rc = SQLITE_OK;
    // An integer, a double, text or a Blob each get their own bind; anything else, such as
    // monostate, is bound as NULL.
    if (const auto* i = std::get_if<std::int64_t>(&value))
        rc = sqlite3_bind_int64(handle(), index, *i);
    else if (const auto* r = std::get_if<double>(&value))
        rc = sqlite3_bind_double(handle(), index, *r);
    else if (const auto* t = std::get_if<std::string>(&value))
        rc = sqlite3_bind_text64(handle(), index, t->data(), t->size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    else if (const auto* b = std::get_if<Blob>(&value))
        rc = sqlite3_bind_blob64(handle(), index, b->bytes.data(), b->bytes.size(),
                                 SQLITE_TRANSIENT);
    else
        rc = sqlite3_bind_null(handle(), index);
    check(rc, m_db);
}

bool Statement::step()
{
    const int rc = sqlite3_step(handle());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error's text is only reliable before the reset that follows.
    const int code = sqlite3_extended_errcode(m_db);
    // The extended code may be 0, and then step's own code is used instead.
    Error error = failure(code ? code : rc, m_db);
    sqlite3_reset(handle());
    throw error;
}

void Statement::reset() noexcept
{
    sqlite3_reset(handle());
}

void Statement::clearBindings() noexcept
{
    sqlite3_clear_bindings(handle());
}

int Statement::columnCount() const
{
    return sqlite3_column_count(handle());
}

Value Statement::columnValue(int column) const
{
    sqlite3_stmt* stmt = handle();
    // Only meaningful after step returned true; columns count from 0.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return std::int64_t{sqlite3_column_int64(stmt, column)};
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        // The length is read after the text and counts UTF-8 bytes, so embedded null characters
        // are kept.
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        // A zero-length blob can come back as a null pointer, which becomes empty bytes.
        return Blob{bytes ? std::string(bytes, size) : std::string()};
    }
    default:
        return std::monostate{};
    }
}

void execute(sqlite3* db, std::string_view sql)
{
    Statement statement(db, sql);
    // Any rows are stepped past and dropped; a failure throws from step.
    while (statement.step()) {
    }
}

} // namespace db
