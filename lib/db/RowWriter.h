#pragma once

#include "Statement.h"
#include "Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace db {

// Posts changes of a shown row back to its table, one row at a time, the safe
// way: the row is found by the original values of every shown column, compared
// NULL-safely and exactly; each write runs in its own immediate transaction and
// must change exactly one row, or it is rolled back and reported.  Afterwards
// the row is read back as stored, so the grid shows what the engine keeps:
// by its rowid, or in a table without one by its primary key.
class RowWriter {
public:
    RowWriter(sqlite3* db, std::string table, std::vector<std::string> columns);

    std::vector<Value> update(const std::vector<Value>& original,
                              const std::vector<Value>& changed);
    // Columns left unset take the table's defaults.
    std::vector<Value> insert(const std::vector<std::optional<Value>>& entered);
    void remove(const std::vector<Value>& original);

    static constexpr const char* NotFoundMessage =
        "Row cannot be located for updating. Some values may have been changed since it was "
        "last read.";
    static constexpr const char* AmbiguousMessage =
        "The row cannot be told apart from other rows with the same values, so nothing was "
        "changed. Show a column that tells the rows apart (such as code) and try again";

private:
    std::string whereOriginal(int firstParameter) const;
    void bindOriginal(Statement& statement, int firstParameter,
                      const std::vector<Value>& original) const;
    // The key columns as SQL terms: rowid, or the primary key's quoted names.
    const std::vector<std::string>& key();
    std::string returningKey();
    std::vector<Value> exactlyOneRow(Statement& statement);
    std::vector<Value> readBack(const std::vector<Value>& key);
    template <typename Work> auto inTransaction(Work&& work);

    sqlite3* m_db;
    std::string m_table;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_key;
    std::unique_ptr<Statement> m_update;
    std::unique_ptr<Statement> m_delete;
    std::unique_ptr<Statement> m_select;
    std::unique_ptr<Statement> m_rollback;
    std::map<std::vector<bool>, std::unique_ptr<Statement>> m_inserts;
};

// Quotes an identifier for SQL text ("a""b").
std::string quotedIdentifier(const std::string& name);

} // namespace db
