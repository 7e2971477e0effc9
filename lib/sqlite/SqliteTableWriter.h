#pragma once

#include "Statement.h"
#include "TableWriter.h"
#include "Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

class SqliteConnection;

// The grid's statements in SQLite's dialect.  The row is found by its key (the
// table's primary key, or its rowid where it has none) and by the original
// values of every shown column, each compared with IS (NULL-safe) under the
// column's own collation, so that an index finds it, and under BINARY, so that
// a change of letter case is a conflict.  Each write runs in its own immediate
// transaction and must change exactly one row, or it is rolled back and
// reported.  Afterwards the row is read back by its key as stored (RETURNING
// hands the key over), so the grid shows what the engine keeps.
class SqliteTableWriter : public TableWriter {
public:
    SqliteTableWriter(SqliteConnection& connection, std::string table,
                      std::vector<std::string> columns);

    WrittenRow updateRow(const std::vector<Value>& key, const std::vector<Value>& original,
                         const std::vector<Value>& changed) override;
    WrittenRow insertRow(const std::vector<std::optional<Value>>& entered) override;
    void removeRow(const std::vector<Value>& key, const std::vector<Value>& original) override;
    std::vector<std::string> requiredColumns() override;

private:
    std::string whereOriginal(int firstParameter) const;
    void bindOriginal(Statement& statement, int firstParameter,
                      const std::vector<Value>& original) const;
    // The key columns as SQL terms: the primary key's quoted names, or rowid.
    const std::vector<std::string>& key();
    std::string whereKey(int firstParameter);
    void bindKey(Statement& statement, int firstParameter, const std::vector<Value>& rowKey);
    std::string returningKey();
    std::vector<Value> exactlyOneRow(Statement& statement);
    std::vector<Value> readBack(const std::vector<Value>& key);
    template <typename Work> auto inTransaction(Work&& work);

    SqliteConnection& m_connection;
    sqlite3* m_db;
    std::string m_table;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_key;
    // By the shown values alone [0], and by the key as well [1].
    std::unique_ptr<Statement> m_update[2];
    std::unique_ptr<Statement> m_delete[2];
    std::unique_ptr<Statement> m_select;
    std::map<std::vector<bool>, std::unique_ptr<Statement>> m_inserts;
};

} // namespace db
