#pragma once

#include <cstddef>

namespace db {

// Told when a query's row set comes and goes, as a data source is, and of
// every change to the open row set's rows.  Row events come after the row set
// has changed, so an observer always reads a consistent row set; they must not
// throw, nor change the row set.
class DataSetObserver {
public:
    virtual ~DataSetObserver() = default;
    virtual void dataSetOpened() = 0;
    // Before a pending change is posted: hand over entries not yet in the row set.
    virtual void dataSetUpdateRecord() {}
    // Before the row set goes away; it may still be read here.
    virtual void dataSetClosing() = 0;
    // The query itself is going away.
    virtual void dataSetDestroyed() = 0;

    // Rows [first, first + count) arrived from the running statement.  Also
    // told, with a count of 0, when a fetch met only the end of the result.
    virtual void rowsAppended(size_t /*first*/, size_t /*count*/) noexcept {}
    // A new row now stands at `row`; the rows from there on moved down by one.
    virtual void rowInserted(size_t /*row*/) noexcept {}
    // The row at `row` is gone; the rows after it moved up by one.
    virtual void rowRemoved(size_t /*row*/) noexcept {}
    // The row's pending state or shown values changed: an edit began, an entry
    // was set, or the change was posted or cancelled.
    virtual void pendingStateChanged(size_t /*row*/) noexcept {}
};

} // namespace db
