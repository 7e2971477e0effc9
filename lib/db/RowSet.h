#pragma once

#include "Column.h"
#include "RowStore.h"
#include "RowWriter.h"
#include "Statement.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

enum class TDataSetState { dsBrowse, dsEdit, dsInsert };

// The rows of an open query: a client-side, editable copy of the result.
// Rows are fetched on demand from the running statement; the statement is
// released as soon as the last row is in, and before any write, so that every
// write commits at once.  At most one row is being edited or inserted; its
// entries are kept in a buffer until they are posted or cancelled.
class RowSet {
public:
    // `writeRefusal`, when not empty, is why no row of this set may be changed.
    explicit RowSet(std::unique_ptr<Statement> statement, const std::string& writeRefusal = {});
    RowSet(const RowSet&) = delete;
    RowSet& operator=(const RowSet&) = delete;

    const std::vector<Column>& columns() const { return m_columns; }
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    size_t rowCount() const { return m_store.rowCount(); }

    bool fetchedAll() const { return !m_statement; }
    // Fetches up to `maxRows` more rows; returns how many arrived.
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
    const std::string& readOnlyReason() const { return m_readOnlyReason; }
    bool canModify() const { return m_readOnlyReason.empty(); }

    TDataSetState State() const { return m_state; }
    size_t editRow() const { return m_editRow; }
    bool Modified() const;

    void Edit(size_t row);
    // Inserts an empty row before `row` (at the end when row == rowCount()).
    void Insert(size_t row);
    void setField(int column, Value value);
    void Post();
    void Cancel() noexcept;
    // Deletes the row from its table and then from the row set.
    void Delete(size_t row);
    // The two halves of Delete, for a caller that must announce the row's going in between.
    void DeleteFromTable(size_t row);
    void forgetRow(size_t row);
    // Posts a pending change; a row being inserted that was left untouched is cancelled.
    void CheckBrowseMode();

private:
    void requireModifiable() const;
    // Ends a pending change before working on `row`, which it keeps pointing at the same row.
    size_t finishPendingBefore(size_t row);
    RowWriter& writer();

    sqlite3* m_db;
    std::unique_ptr<Statement> m_statement;
    std::vector<Column> m_columns;
    RowStore m_store;
    std::string m_readOnlyReason;
    std::unique_ptr<RowWriter> m_writer;

    TDataSetState m_state = TDataSetState::dsBrowse;
    size_t m_editRow = 0;
    std::vector<Value> m_buffer;
    std::vector<bool> m_touched;
};

} // namespace db
