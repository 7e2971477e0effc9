#pragma once

#include <string>

namespace db {

// A column of a result: its name as the engine gives it and, when it is taken
// straight from a table, where it comes from.
struct Column {
    std::string name;
    std::string declaredType; // empty for computed columns
    std::string database;     // empty for computed columns
    std::string table;        // empty for computed columns
    std::string origin;       // the table's column name; empty for computed columns
};

} // namespace db
