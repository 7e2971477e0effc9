#pragma once

#include "EngineStatement.h"
#include "TableWriter.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class StatementWait;

// An open connection of one engine: the seam under the connection, the shared
// query and the row set.  Everything above speaks only this interface; each
// engine's dialect, quoting, row locator and error words live in its own folder.
// Used from one thread, except interrupt().
class EngineConnection {
public:
    virtual ~EngineConnection() = default;

    // The statement as the program writes it, markers already replaced by "?".
    virtual std::unique_ptr<EngineStatement> prepare(std::string_view sql) = 0;
    // The grid's statements for `table` (as a result's Column::table names it),
    // shown with `columns` (their Column::origin names, in the shown order).
    virtual std::unique_ptr<TableWriter> tableWriter(const std::string& table,
                                                     std::vector<std::string> columns) = 0;

    // Used through Transaction.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual bool inTransaction() const = 0;

    // Stops the statement now running, from any thread; it fails with
    // ErrorKind::Cancelled, unless it is too near its end to stop.  One that
    // comes while no statement runs, or while a transaction is committed or
    // rolled back, stops nothing (it only ends a wait for a lock there).
    virtual void interrupt() noexcept = 0;
    // Told of every wait of this connection's statements; none means waits are silent.
    virtual void setWait(StatementWait* wait) = 0;
};

} // namespace db
