#pragma once

#include "PgSession.h"
#include "TableWriter.h"

#include <memory>

namespace db::pg {

// The grid's statements on a server table.  A row is found by its primary
// key, as the listing carried it, and by the original value of every shown
// column: text as text, so that a change of letter case
// is a change even in a citext column, and numbers by their value from the
// server's own text; a null original by IS NULL.  (The same as IS NOT
// DISTINCT FROM, but a lookup the index on the item can serve.)  Each write
// is a READ COMMITTED transaction of its own that must change exactly one row.
// With a key, the row can be no other: the change returns it as stored, with
// the mark, in one round trip.  Without one, the change runs in a transaction
// that rolls back unless one row changed.  A deadlock or serialization failure,
// which saved nothing, is tried again a few times.  A connection lost during
// COMMIT is settled by the transaction's mark (see PgSession::begin).
class PgTableWriter : public TableWriter {
public:
    // `table` quoted for statements.
    PgTableWriter(std::shared_ptr<PgSession> session, std::string table,
                  std::vector<std::string> columns);

    WrittenRow updateRow(const std::vector<Value>& key, const std::vector<Value>& original,
                         const std::vector<Value>& changed) override;
    WrittenRow insertRow(const std::vector<std::optional<Value>>& entered) override;
    void removeRow(const std::vector<Value>& key, const std::vector<Value>& original) override;
    std::vector<std::string> requiredColumns() override;

private:
    struct TableColumn {
        std::string name;
        std::string type;
        bool required = false;
        bool comparesAsText = true;
    };

    void describeTable();
    const TableColumn& column(const std::string& name) const;
    // "key = ... AND " for a row's key, or nothing when it has none.
    std::string whereKey(const std::vector<Value>& key, Params& params) const;
    std::string whereOriginal(const std::vector<Value>& original, Params& params) const;
    std::string returning() const;
    // The shown columns, then the key's.
    std::string returningStored() const;
    // `count` columns of a result's row from `first`.
    std::vector<Value> rowOf(const PGresult* result, int row, int first, int count) const;
    // A change by key in one round trip (see PgSession::changeInOneTrip); the
    // row it returned, or read back by `keyAfter` when the rows were lost
    // after the change was saved.
    WrittenRow changeByKey(const std::string& change, const Params& params,
                           const std::optional<std::vector<Value>>& keyAfter);
    // `key` with each key column that `shown` holds taken from there; nullopt
    // while a part is unknown.
    std::optional<std::vector<Value>> keyFrom(std::vector<std::optional<Value>> key,
                                              const std::vector<std::optional<Value>>& shown) const;
    // The row a change by the shown values returned, read back by its key
    // when the table has one.
    WrittenRow exactlyOneRow(const PGresult* result);
    std::vector<Value> readBack(const std::vector<Value>& key);
    // Runs `work()` again after a deadlock or serialization failure, a few times.
    template <typename Work> auto retried(Work&& work);
    // Runs `work()` in a marked transaction of its own.
    template <typename Work> auto inTransaction(Work&& work);

    std::shared_ptr<PgSession> m_session;
    std::string m_table;
    std::vector<std::string> m_columns;
    std::vector<TableColumn> m_tableColumns;
    std::vector<std::string> m_key; // the primary key's columns; empty when none
};

// A value as a text for the server, or nullopt for NULL.
std::optional<std::string> parameterText(const Value& value);

} // namespace db::pg
