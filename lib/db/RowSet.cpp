#include "RowSet.h"

#include "DataSetObserver.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "OutOfMemory.h"
#include "SlabPool.h"
#include "Text.h"

#include <algorithm>
#include <cassert>

namespace db {

namespace {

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
            if (equalNoCase(columns[a].origin, columns[b].origin))
                return "This listing cannot be changed: it shows the column \"" +
                       columns[a].origin + "\" more than once";
    return {};
}

std::string incompleteListingText(size_t rowsRead)
{
    const std::string rows =
        rowsRead == 1 ? std::string("row") : std::to_string(rowsRead) + " rows";
    return "The listing is incomplete: only its first " + rows +
           " could be read, and no more will be";
}

// What a failed fetch reports: once some rows are shown, that the listing stops there.
Error incompleteListing(size_t rowsRead, const std::exception& failure)
{
    const auto* error = dynamic_cast<const Error*>(&failure);
    const int code = error ? error->code() : 0;
    const ErrorKind kind = error ? error->kind() : ErrorKind::OutOfMemory;
    const std::string cause = error ? std::string(error->what())
                                    : std::string("There is not enough memory to read the result");
    if (rowsRead == 0 && kind == ErrorKind::Cancelled)
        return Error("The listing was cancelled before its first rows arrived", code, kind);
    if (rowsRead == 0)
        return Error(cause, code, kind);
    return Error(incompleteListingText(rowsRead) + ". " + cause, code, kind);
}

constexpr const char* CancelledChange =
    "The change was cancelled, so nothing was saved: the data file is as it was";
constexpr const char* CancelledDeletion =
    "The deletion was cancelled, so nothing was saved: the row is still in the data file";

} // namespace

RowSet::RowSet(EngineConnection& connection, std::unique_ptr<EngineStatement> statement,
               WriteRefusal writeRefusal)
    : m_connection(connection)
    , m_statement(std::move(statement))
    , m_columns(m_statement->columns())
    , m_store(static_cast<int>(m_columns.size()), m_statement->keyParts())
    , m_writeRefusal(std::move(writeRefusal))
    , m_shapeRefusal(whyReadOnly(m_columns))
{
}

std::string RowSet::readOnlyReason() const
{
    if (m_writeRefusal) {
        std::string refusal = m_writeRefusal();
        if (!refusal.empty())
            return refusal;
    }
    return m_shapeRefusal;
}

template <typename Event> void RowSet::announce(Event&& event) const noexcept
{
    if (!m_observers)
        return;
    // A copy: an observer may stop observing while it is told.
    for (DataSetObserver* observer : std::vector(*m_observers))
        event(*observer);
}

template <typename Fetch> size_t RowSet::announcingArrivals(Fetch&& fetch)
{
    const size_t first = rowCount();
    const bool wasRunning = m_statement != nullptr;
    const auto tell = [&] {
        if (rowCount() > first || (wasRunning && !m_statement))
            announce([&](DataSetObserver& o) { o.rowsAppended(first, rowCount() - first); });
    };
    try {
        fetch();
    } catch (...) {
        tell();
        throw;
    }
    tell();
    return rowCount() - first;
}

size_t RowSet::fetchRows(size_t maxRows)
{
    if (!m_statement)
        return 0;
    size_t fetched = 0;
    try {
        // One call into the engine per slice: it steps the rows straight into the store.
        fetched = m_statement->fetchInto(m_store, maxRows);
        if (m_statement->done()) {
            m_statement.reset(); // the engine has let go of the read lock
            SlabPool::settle();  // the blocks the result before left have served
        }
    } catch (const std::exception& failure) {
        // Final: the rows read stay, and nothing starts the result over.
        m_statement.reset();
        m_cutShort = true;
        SlabPool::settle();
        throw incompleteListing(m_store.rowCount(), failure);
    }
    return fetched;
}

size_t RowSet::fetch(size_t maxRows)
{
    return announcingArrivals([&] { fetchRows(maxRows); });
}

size_t RowSet::fetchFor(std::chrono::microseconds budget)
{
    // Checking the clock every few hundred rows keeps its cost out of the loop;
    // the arrivals are told once for the whole slice.
    constexpr size_t Step = 256;
    const auto until = std::chrono::steady_clock::now() + budget;
    return announcingArrivals([&] {
        while (m_statement) {
            fetchRows(Step);
            if (std::chrono::steady_clock::now() >= until)
                break;
        }
    });
}

void RowSet::fetchAll()
{
    if (m_statement)
        announcingArrivals([&] { fetchRows(SIZE_MAX); });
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
    const std::string refusal = readOnlyReason();
    if (!refusal.empty())
        throw Error(refusal);
}

TableWriter& RowSet::writer()
{
    assert(m_shapeRefusal.empty());
    if (!m_writer) {
        std::vector<std::string> names;
        for (const Column& column : m_columns)
            names.push_back(column.origin);
        m_writer = m_connection.tableWriter(m_columns.front().table, std::move(names));
    }
    return *m_writer;
}

void RowSet::checkInvariants() const
{
    // In browse mode nothing is pending; while editing, the buffer holds a
    // value and a touched flag for every column, of a row that is there.
    assert(m_state != TDataSetState::dsBrowse || (m_buffer.empty() && m_touched.empty()));
    assert(m_state == TDataSetState::dsBrowse ||
           (m_buffer.size() == m_columns.size() && m_touched.size() == m_columns.size() &&
            m_editRow < rowCount()));
    // A row set that may be changed shows plain columns of one table.
    assert(!canModify() || (!m_columns.empty() && !m_columns.front().table.empty()));
    assert(m_store.columnCount() == columnCount());
}

std::string RowSet::insertRefusal()
{
    std::string refusal = readOnlyReason();
    if (!refusal.empty())
        return refusal;
    if (!m_missingColumn) {
        for (const std::string& needed : writer().requiredColumns()) {
            const bool shown =
                std::any_of(m_columns.begin(), m_columns.end(),
                            [&](const Column& c) { return equalNoCase(c.origin, needed); });
            if (!shown) {
                refusal = "A new row needs its " + needed + ", and this listing does not show it";
                break;
            }
        }
        m_missingColumn = std::move(refusal);
    }
    return *m_missingColumn;
}

size_t RowSet::finishPendingBefore(size_t row)
{
    const bool dropsRow = m_state == TDataSetState::dsInsert && !Modified();
    const size_t dropped = m_editRow;
    CheckBrowseMode();
    return dropsRow && dropped < row ? row - 1 : row;
}

void RowSet::Edit(size_t row)
{
    requireModifiable();
    if (pending() && row == m_editRow)
        return;
    row = finishPendingBefore(row);
    if (row >= rowCount())
        throw Error("There is no row to change");
    reportingMemory([&] {
        m_buffer = m_store.row(row);
        m_touched.assign(m_columns.size(), false);
    });
    m_editRow = row;
    m_state = TDataSetState::dsEdit;
    checkInvariants();
    announce([&](DataSetObserver& o) { o.pendingStateChanged(row); });
}

size_t RowSet::Insert(size_t row)
{
    const std::string refusal = insertRefusal();
    if (!refusal.empty())
        throw Error(refusal);
    // Inserting just before or after an untouched new row would drop it and put
    // the same empty row in the same place.
    if (m_state == TDataSetState::dsInsert && !Modified() &&
        (row == m_editRow || row == m_editRow + 1))
        return m_editRow;
    row = finishPendingBefore(row);
    reportingMemory([&] {
        fetchAll();
        row = std::min(row, rowCount());
        m_buffer.assign(m_columns.size(), Value{});
        m_touched.assign(m_columns.size(), false);
        m_store.insert(row, m_buffer);
    });
    m_editRow = row;
    m_state = TDataSetState::dsInsert;
    checkInvariants();
    announce([&](DataSetObserver& o) { o.rowInserted(row); });
    return row;
}

void RowSet::setField(int column, Value value)
{
    if (m_state == TDataSetState::dsBrowse)
        throw Error("The row is not being edited");
    m_buffer.at(static_cast<size_t>(column)) = std::move(value);
    m_touched.at(static_cast<size_t>(column)) = true;
    checkInvariants();
    announce([&](DataSetObserver& o) { o.pendingStateChanged(m_editRow); });
}

template <typename Write> decltype(auto) RowSet::unlessCancelled(Write&& write, const char* message)
{
    const bool cutBefore = m_cutShort;
    try {
        return write();
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::Cancelled)
            throw;
        // In place of the engine's words.  Stopped while the rest of the
        // listing was read, before the write: the listing ends there too.
        if (m_cutShort && !cutBefore) {
            const size_t read = rowCount() - (m_state == TDataSetState::dsInsert ? 1 : 0);
            throw Error(std::string(message) + ". " + incompleteListingText(read), e.code(),
                        e.kind());
        }
        throw Error(message, e.code(), e.kind());
    }
}

void RowSet::scoped(const std::function<void()>& write)
{
    if (m_writeScope)
        m_writeScope(write);
    else
        write();
}

template <typename Write> decltype(auto) RowSet::worded(Write&& write)
{
    try {
        return write();
    } catch (const Error& e) {
        if (!m_failureWording)
            throw;
        throw m_failureWording(e);
    }
}

void RowSet::Post()
{
    if (m_state == TDataSetState::dsBrowse)
        return;
    // A refusal that came while the row was being edited (the file found
    // damaged) stops the change before the file is touched; the entries stay.
    if (m_state == TDataSetState::dsInsert || Modified())
        requireModifiable();
    if (m_writeCheck)
        m_writeCheck();
    // Until the writer returns, a failure leaves the file as it was.
    std::optional<WrittenRow> stored;
    scoped([&] {
        stored = worded([&] {
            return unlessCancelled(
                [&] {
                    return reportingMemory([&] {
                        fetchAll();
                        if (m_state == TDataSetState::dsEdit) {
                            if (!Modified())
                                return std::optional<WrittenRow>();
                            return std::optional(writer().updateRow(
                                m_store.key(m_editRow), m_store.row(m_editRow), m_buffer));
                        }
                        std::vector<std::optional<Value>> entered;
                        for (size_t c = 0; c < m_columns.size(); ++c)
                            entered.push_back(m_touched[c] ? std::optional<Value>(m_buffer[c])
                                                           : std::nullopt);
                        return std::optional(writer().insertRow(entered));
                    });
                },
                CancelledChange);
        });
    });
    // The change is saved: the edit ends even when the row cannot be shown as stored.
    const size_t row = m_editRow;
    m_state = TDataSetState::dsBrowse;
    m_buffer.clear();
    m_touched.clear();
    try {
        // The key too: a new row gets its own, and a changed key is the row's from now on.
        if (stored)
            reportingMemory(
                [&] {
                    if (stored->key != m_store.key(row))
                        m_store.setKey(row, std::move(stored->key));
                    m_store.replace(row, stored->values);
                },
                "The change was saved, but there is not enough memory to show it. Run "
                "the command again to see the rows as they are stored");
    } catch (...) {
        announce([&](DataSetObserver& o) { o.pendingStateChanged(row); });
        throw;
    }
    checkInvariants();
    announce([&](DataSetObserver& o) { o.pendingStateChanged(row); });
}

void RowSet::Cancel() noexcept
{
    if (m_state == TDataSetState::dsBrowse)
        return;
    const bool inserted = m_state == TDataSetState::dsInsert;
    if (inserted)
        m_store.remove(m_editRow);
    m_state = TDataSetState::dsBrowse;
    m_buffer.clear();
    m_touched.clear();
    checkInvariants();
    if (inserted)
        announce([&](DataSetObserver& o) { o.rowRemoved(m_editRow); });
    else
        announce([&](DataSetObserver& o) { o.pendingStateChanged(m_editRow); });
}

void RowSet::Delete(size_t row)
{
    if (m_state == TDataSetState::dsInsert && row == m_editRow) {
        Cancel();
        return;
    }
    requireModifiable();
    // The user chose to delete the row being edited: its entries go with it.
    const bool deletesEdited = m_state == TDataSetState::dsEdit && row == m_editRow;
    if (!deletesEdited)
        row = finishPendingBefore(row);
    if (row >= rowCount())
        throw Error("There is no row to delete");
    if (m_writeCheck)
        m_writeCheck();
    // The row is found by its key and the values it was read with; if that
    // fails the edit is kept.
    scoped([&] {
        worded([&] {
            unlessCancelled(
                [&] {
                    reportingMemory([&] {
                        fetchAll();
                        writer().removeRow(m_store.key(row), m_store.row(row));
                    });
                },
                CancelledDeletion);
        });
    });
    if (deletesEdited) {
        m_state = TDataSetState::dsBrowse;
        m_buffer.clear();
        m_touched.clear();
    }
    m_store.remove(row);
    checkInvariants();
    announce([&](DataSetObserver& o) { o.rowRemoved(row); });
}

void RowSet::CheckBrowseMode()
{
    if (m_state == TDataSetState::dsInsert && !Modified())
        Cancel();
    else
        Post();
}

} // namespace db
