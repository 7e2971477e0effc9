#pragma once

#include <string>
#include <string_view>

namespace db::pg {

// A statement of the program, written in the Access engine's dialect with "?"
// markers, as the server reads it.
struct ServerStatement {
    std::string sql;
    int parameterCount = 0;
    bool changesData = false;
};

// Translates as the Access engine does for a linked table: double-quoted
// literals become string literals, [bracketed] names quoted identifiers, an
// alias after AS keeps its letter case, each "?" becomes $1, $2 ..., LIKE gets
// ESCAPE '' after its whole pattern (a backslash in a pattern is an ordinary
// character, as there), and the products table, named in any letter case and
// bracketed or not, becomes `table` (already quoted for the server).  Texts in apostrophes pass
// unchanged.  A pure function: the same text always gives the same statement.
ServerStatement translateAccessSql(std::string_view sql, std::string_view table);

// A table name as a link gives it, "name" or "schema.name", each part as the
// server spells it, quoted for a statement.
std::string quotedTableName(std::string_view name);

} // namespace db::pg
