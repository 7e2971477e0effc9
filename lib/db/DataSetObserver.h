#pragma once

namespace db {

// Told when a query's row set comes and goes, as a data source is.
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
};

} // namespace db
