#include "RowSet.h"

#include "DbError.h"

#include <algorithm>
#include <sqlite3.h>

namespace db {

namespace {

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

// Rows can be posted back only when every column is a plain column of one table.
std::string whyReadOnly(const std::vector<Column>& columns)
{
    for (const Column& column : columns) {
        if (column.origin.empty())
            return "This listing cannot be changed: its column \"" + column.name +
                   "\" is computed, not taken from a table";
    }
    for (const Column& column : columns) {
        if (column.table != columns.front().table || column.database != columns.front().database)
            return "This listing cannot be changed: its columns come from more than one table";
    }
    for (size_t a = 0; a < columns.size(); ++a)
        for (size_t b = a + 1; b < columns.size(); ++b)
            if (sqlite3_stricmp(columns[a].origin.c_str(), columns[b].origin.c_str()) == 0)
                return "This listing cannot be changed: it shows the column \"" +
                       columns[a].origin + "\" more than once";
    return {};
}

} // namespace

RowSet::RowSet(std::unique_ptr<Statement> statement, const std::string& writeRefusal)
    : m_db(statement->connection())
    , m_statement(std::move(statement))
    , m_columns(describeColumns(m_statement->handle()))
    , m_store(static_cast<int>(m_columns.size()))
    , m_readOnlyReason(writeRefusal.empty() ? whyReadOnly(m_columns) : writeRefusal)
{
}

size_t RowSet::fetch(size_t maxRows)
{
    size_t fetched = 0;
    while (m_statement && fetched < maxRows) {
        if (!m_statement->step()) {
            m_statement.reset(); // releases the read lock at once
            break;
        }
        m_store.appendFrom(m_statement->handle());
        ++fetched;
    }
    return fetched;
}

size_t RowSet::fetchFor(std::chrono::microseconds budget)
{
    // Checking the clock every few hundred rows keeps its cost out of the loop.
    constexpr size_t Step = 256;
    const auto until = std::chrono::steady_clock::now() + budget;
    size_t fetched = 0;
    while (m_statement) {
        fetched += fetch(Step);
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
    return fetched;
}

void RowSet::fetchAll()
{
    while (m_statement)
        fetch(SIZE_MAX);
}

Value RowSet::value(size_t row, int column) const
{
    if (m_state != TDataSetState::dsBrowse && row == m_editRow)
        return m_buffer.at(static_cast<size_t>(column));
    return m_store.value(row, column);
}

CellView RowSet::shownCell(size_t row, int column) const
{
    if (m_state != TDataSetState::dsBrowse && row == m_editRow)
        return viewOf(m_buffer.at(static_cast<size_t>(column)));
    return m_store.cell(row, column);
}

bool RowSet::Modified() const
{
    return std::find(m_touched.begin(), m_touched.end(), true) != m_touched.end();
}

void RowSet::requireModifiable() const
{
    if (!canModify())
        throw Error(m_readOnlyReason);
}

RowWriter& RowSet::writer()
{
    if (!m_writer) {
        std::vector<std::string> names;
        for (const Column& column : m_columns)
            names.push_back(column.origin);
        m_writer = std::make_unique<RowWriter>(m_db, m_columns.front().table, std::move(names));
    }
    return *m_writer;
}

size_t RowSet::finishPendingBefore(size_t row)
{
    const bool dropsRow = m_state == TDataSetState::dsInsert && !Modified();
    CheckBrowseMode();
    return dropsRow && m_editRow < row ? row - 1 : row;
}

void RowSet::Edit(size_t row)
{
    requireModifiable();
    if (m_state != TDataSetState::dsBrowse && row == m_editRow)
        return;
    row = finishPendingBefore(row);
    if (row >= rowCount())
        throw Error("There is no row to change");
    m_buffer = m_store.row(row);
    m_touched.assign(m_columns.size(), false);
    m_editRow = row;
    m_state = TDataSetState::dsEdit;
}

void RowSet::Insert(size_t row)
{
    requireModifiable();
    row = finishPendingBefore(row);
    fetchAll();
    row = std::min(row, rowCount());
    m_buffer.assign(m_columns.size(), Value{});
    m_touched.assign(m_columns.size(), false);
    m_store.insert(row, m_buffer);
    m_editRow = row;
    m_state = TDataSetState::dsInsert;
}

void RowSet::setField(int column, Value value)
{
    if (m_state == TDataSetState::dsBrowse)
        throw Error("The row is not being edited");
    m_buffer.at(static_cast<size_t>(column)) = std::move(value);
    m_touched.at(static_cast<size_t>(column)) = true;
}

void RowSet::Post()
{
    if (m_state == TDataSetState::dsBrowse)
        return;
    fetchAll();
    if (m_state == TDataSetState::dsEdit) {
        if (Modified())
            m_store.replace(m_editRow, writer().update(m_store.row(m_editRow), m_buffer));
    } else {
        std::vector<std::optional<Value>> entered;
        for (size_t c = 0; c < m_columns.size(); ++c)
            entered.push_back(m_touched[c] ? std::optional<Value>(m_buffer[c]) : std::nullopt);
        m_store.replace(m_editRow, writer().insert(entered));
    }
    m_state = TDataSetState::dsBrowse;
    m_buffer.clear();
    m_touched.clear();
}

void RowSet::Cancel() noexcept
{
    if (m_state == TDataSetState::dsInsert)
        m_store.remove(m_editRow);
    m_state = TDataSetState::dsBrowse;
    m_buffer.clear();
    m_touched.clear();
}

void RowSet::Delete(size_t row)
{
    if (m_state == TDataSetState::dsInsert && row == m_editRow) {
        Cancel();
        return;
    }
    row = finishPendingBefore(row);
    DeleteFromTable(row);
    forgetRow(row);
}

void RowSet::DeleteFromTable(size_t row)
{
    requireModifiable();
    if (m_state != TDataSetState::dsBrowse)
        throw Error("Post or cancel the pending change before deleting a row");
    if (row >= rowCount())
        throw Error("There is no row to delete");
    fetchAll();
    writer().remove(m_store.row(row));
}

void RowSet::forgetRow(size_t row)
{
    m_store.remove(row);
}

void RowSet::CheckBrowseMode()
{
    if (m_state == TDataSetState::dsInsert && !Modified())
        Cancel();
    else
        Post();
}

} // namespace db
