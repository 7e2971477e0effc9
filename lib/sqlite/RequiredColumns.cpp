#include "RequiredColumns.h"

#include "Statement.h"
#include "Text.h"

namespace db {

std::vector<std::string> requiredColumns(sqlite3* db, const std::string& database,
                                         const std::string& table)
{
    Statement info(db, "SELECT name, \"notnull\", dflt_value IS NOT NULL, pk, type, "
                       "(SELECT count(*) FROM pragma_table_info(?1, ?2) WHERE pk > 0) "
                       "FROM pragma_table_info(?1, ?2)");
    info.bindText(1, table);
    info.bindText(2, database);
    std::vector<std::string> required;
    while (info.step()) {
        const auto name = std::get<std::string>(info.columnValue(0));
        const bool notNull = std::get<std::int64_t>(info.columnValue(1)) != 0;
        const bool hasDefault = std::get<std::int64_t>(info.columnValue(2)) != 0;
        // A column is left out only when it is the table's sole key column and its type is spelled
        // INTEGER. In a two-column key, each NOT NULL column without a default stays required.
        const bool numbered = std::get<std::int64_t>(info.columnValue(3)) == 1 &&
                              std::get<std::int64_t>(info.columnValue(5)) == 1 &&
                              equalNoCase(std::get<std::string>(info.columnValue(4)), "INTEGER");
        if (notNull && !hasDefault && !numbered)
            required.push_back(name);
    }
    return required;
}

} // namespace db
