#pragma once

#include "Value.h"

#include <optional>
#include <string>
#include <vector>

namespace db {

// A row as a write left it in the table: its shown columns, read back, and
// its key (empty when the table has none).
struct WrittenRow {
    std::vector<Value> values;
    std::vector<Value> key;
};

// The grid's own statements for the rows of one table, built by the engine in
// its own dialect.  A row is found by its key, as the listing carried it
// (EngineStatement::keyParts()), and then also by the original values of every
// shown column, compared NULL-safely and exactly (a change of letter case is a
// change), so that a row changed since it was read is not written over.
// Without a key the shown values alone find it.  Each write runs in a
// transaction of its own and must change exactly one row, or it is rolled back
// and refused with NotFoundMessage or, only where there is no key,
// AmbiguousMessage.  Each write returns the row as the engine stored it.
class TableWriter {
public:
    virtual ~TableWriter() = default;

    // `key` empty: the row is found by the shown values alone.
    virtual WrittenRow updateRow(const std::vector<Value>& key, const std::vector<Value>& original,
                                 const std::vector<Value>& changed) = 0;
    // Columns left unset (nullopt) take the table's defaults.
    virtual WrittenRow insertRow(const std::vector<std::optional<Value>>& entered) = 0;
    virtual void removeRow(const std::vector<Value>& key, const std::vector<Value>& original) = 0;

    // By the shown values alone.
    std::vector<Value> update(const std::vector<Value>& original, const std::vector<Value>& changed)
    {
        return updateRow({}, original, changed).values;
    }
    std::vector<Value> insert(const std::vector<std::optional<Value>>& entered)
    {
        return insertRow(entered).values;
    }
    void remove(const std::vector<Value>& original) { removeRow({}, original); }

    // The columns a new row must be given: NOT NULL without a default, leaving
    // out a key the engine numbers itself.
    virtual std::vector<std::string> requiredColumns() = 0;

    static constexpr const char* NotFoundMessage =
        "Row cannot be located for updating. Some values may have been changed since it was "
        "last read.";
    static constexpr const char* AmbiguousMessage =
        "The row cannot be told apart from other rows with the same values, so nothing was "
        "changed. Show a column that tells the rows apart (such as code) and try again";
};

} // namespace db
