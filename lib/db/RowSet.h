#pragma once

#include "Column.h"
#include "DbError.h"
#include "EngineStatement.h"
#include "RowStore.h"
#include "TableWriter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

class DataSetObserver;
class EngineConnection;

enum class TDataSetState { dsBrowse, dsEdit, dsInsert };

// The rows of an open query: a client-side, editable copy of the result.
// Rows are fetched on demand from the running statement; the statement is
// released as soon as the last row is in, and before any write, so that every
// write commits at once.  At most one row is being edited or inserted; its
// entries are kept in a buffer until they are posted or cancelled.  The row
// set alone keeps this edit state: it tells its observers of every row that
// arrives, is inserted or removed, and of every change of the pending state,
// so nothing above it repeats the bookkeeping.
class RowSet {
public:
    // Why no change may be saved now, or empty when one may.
    using WriteRefusal = std::function<std::string()>;

    // The rows of `statement`, prepared on `connection`, which outlives the row
    // set.  `writeRefusal`, when given, says why no row of this set may be
    // changed; it is asked each time, since a refusal may come while the rows
    // are shown (the file found damaged).
    RowSet(EngineConnection& connection, std::unique_ptr<EngineStatement> statement,
           WriteRefusal writeRefusal = {});
    RowSet(const RowSet&) = delete;
    RowSet& operator=(const RowSet&) = delete;

    // Told of row events from now on; the list is the owner's and outlives the row set.
    void setObservers(const std::vector<DataSetObserver*>* observers) { m_observers = observers; }

    const std::vector<Column>& columns() const { return m_columns; }
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    size_t rowCount() const { return m_store.rowCount(); }

    // True also when fetching failed: a failure is final, the rows read are kept.
    bool fetchedAll() const { return !m_statement; }
    // Fetching failed or was cancelled: the rows read are all the listing will have.
    bool cutShort() const { return m_cutShort; }
    // Fetches up to `maxRows` more rows; returns how many arrived.  A failure
    // ends fetching for good and says how many rows the listing kept.
    size_t fetch(size_t maxRows);
    // Fetches for about `budget`, in steps small enough to keep the window responsive.
    size_t fetchFor(std::chrono::microseconds budget);
    void fetchAll();

    // The shown value: the edit buffer's for the row being edited.
    Value value(size_t row, int column) const;
    CellView cell(size_t row, int column) const { return m_store.cell(row, column); }
    // The shown value without a copy of it (the edit buffer's for the row being
    // edited); valid until the row set changes.
    CellView shownCell(size_t row, int column) const;

    // Empty when the rows can be changed, otherwise why not.
    std::string readOnlyReason() const;
    bool canModify() const { return readOnlyReason().empty(); }

    // Empty when a new row can be posted, otherwise why not (a column that
    // every new row needs is not shown).
    std::string insertRefusal();

    TDataSetState State() const { return m_state; }
    bool pending() const { return m_state != TDataSetState::dsBrowse; }
    size_t editRow() const { return m_editRow; }
    bool Modified() const;

    void Edit(size_t row);
    // Inserts an empty row before `row` (at the end when row == rowCount()) and
    // returns where it stands.  An untouched new row already there is kept.
    size_t Insert(size_t row);
    void setField(int column, Value value);
    void Post();
    // Drops the pending change; a row being inserted leaves the row set.
    void Cancel() noexcept;
    // Deletes the row from its table and then from the row set.  A row being
    // inserted is only dropped; a row being edited is deleted as it was read.
    void Delete(size_t row);
    // Posts a pending change; a row being inserted that was left untouched is cancelled.
    void CheckBrowseMode();
    // Runs before every write to the table; throws to stop it.
    void setWriteCheck(std::function<void()> check) { m_writeCheck = std::move(check); }
    // Runs every write to the table (with the reading of the rest of the
    // listing before it): the connection's, which says what became of a
    // change that Cancel came too late to stop.
    using WriteScope = std::function<void(const std::function<void()>& write)>;
    void setWriteScope(WriteScope scope) { m_writeScope = std::move(scope); }
    // Rewords a failed write (the file cannot be written) before it is thrown.
    void setFailureWording(std::function<Error(const Error&)> wording)
    {
        m_failureWording = std::move(wording);
    }

private:
    void requireModifiable() const;
    // Ends a pending change before working on `row`, which it keeps pointing at the same row.
    size_t finishPendingBefore(size_t row);
    TableWriter& writer();
    // States the invariants of the edit state (in builds with assertions).
    void checkInvariants() const;
    size_t fetchRows(size_t maxRows);
    // Runs a fetch and tells of the rows that arrived, also when it fails midway.
    template <typename Fetch> size_t announcingArrivals(Fetch&& fetch);
    template <typename Event> void announce(Event&& event) const noexcept;
    // Runs a write to the table, its failure worded by m_failureWording.
    template <typename Write> decltype(auto) worded(Write&& write);
    // Runs a write (and the reading of the rest of the listing before it); a
    // cancel anywhere in it is said as `message`, which rolled back whole.
    template <typename Write> decltype(auto) unlessCancelled(Write&& write, const char* message);
    // Runs a write in the write scope.
    void scoped(const std::function<void()>& write);

    EngineConnection& m_connection;
    std::unique_ptr<EngineStatement> m_statement;
    bool m_cutShort = false;
    std::vector<Column> m_columns;
    RowStore m_store;
    WriteRefusal m_writeRefusal;
    std::string m_shapeRefusal; // why these columns cannot be written back
    std::unique_ptr<TableWriter> m_writer;
    std::function<void()> m_writeCheck;
    std::function<Error(const Error&)> m_failureWording;
    WriteScope m_writeScope;
    std::optional<std::string> m_missingColumn; // worked out at the first insert
    const std::vector<DataSetObserver*>* m_observers = nullptr;

    TDataSetState m_state = TDataSetState::dsBrowse;
    size_t m_editRow = 0;
    std::vector<Value> m_buffer;
    std::vector<bool> m_touched;
};

} // namespace db
