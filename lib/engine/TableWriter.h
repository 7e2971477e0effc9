#pragma once

#include "Value.h"

#include <optional>
#include <string>
#include <vector>

namespace db {

// The grid's own statements for the rows of one table, built by the engine in
// its own dialect: a row is found by the original values of every shown column,
// compared NULL-safely and exactly (a change of letter case is a change); each
// write runs in a transaction of its own and must change exactly one row, or
// it is rolled back and refused with NotFoundMessage or AmbiguousMessage.
// Each write returns the row as the engine stored it, read back.
class TableWriter {
public:
    virtual ~TableWriter() = default;

    virtual std::vector<Value> update(const std::vector<Value>& original,
                                      const std::vector<Value>& changed) = 0;
    // Columns left unset (nullopt) take the table's defaults.
    virtual std::vector<Value> insert(const std::vector<std::optional<Value>>& entered) = 0;
    virtual void remove(const std::vector<Value>& original) = 0;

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
