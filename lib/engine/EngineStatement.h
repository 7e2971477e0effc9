#pragma once

#include "Column.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace db {

class RowStore;

// One prepared statement of an engine, valid from construction to destruction.
// Parameters are bound by position (1-based) as texts of unspecified type: the
// engine converts each as the place it stands in needs, as the Access engine
// does.  Failures throw db::Error with a sentence and the engine's own words.
class EngineStatement {
public:
    virtual ~EngineStatement() = default;

    virtual int parameterCount() const = 0;
    virtual void bindText(int index, std::string_view text) = 0;
    virtual void bindNull(int index) = 0;

    // True when running it may change data, so that a file that must not be
    // changed can refuse it before it runs.
    virtual bool changesData() const = 0;
    // The result's columns; empty for a statement without rows.
    virtual const std::vector<Column>& columns() const = 0;
    // How many parts of its table's key each row carries into the store,
    // hidden from columns(): the table's primary key, or where it has none
    // the engine's own row number.  0 when the rows carry none (they are not
    // a table's plain rows, or the table has no key).
    virtual int keyParts() const { return 0; }

    // Steps up to `maxRows` more rows into `store` and returns how many arrived.
    // Once the result is over `done()` is true and the engine has let go of what
    // it held for it (a read lock, a cursor).  A failure is final: the rows
    // already stored stay, and fetching again starts nothing over.
    virtual size_t fetchInto(RowStore& store, size_t maxRows) = 0;
    virtual bool done() const = 0;

    // Runs to the end without keeping rows; returns how many rows it changed
    // (0 for a statement that changes nothing).
    virtual long long execute() = 0;
};

} // namespace db
