#include "TableKey.h"

#include "Statement.h"
#include "Text.h"

#include <sqlite3.h>

namespace db {

std::vector<std::string> tableKey(sqlite3* db, const std::string& database,
                                  const std::string& table)
{
    // Only the schema SQLite holds is read (a statement prepared, never
    // stepped), so that another program's lock on the file does not hold it up.
    const Statement all(db, "SELECT * FROM " + quotedIdentifier(database) + "." +
                                quotedIdentifier(table));
    std::vector<std::string> names;
    for (int c = 0; c < sqlite3_column_count(all.handle()); ++c) {
        const char* name = sqlite3_column_name(all.handle(), c);
        int primaryKey = 0;
        if (name &&
            sqlite3_table_column_metadata(db, database.c_str(), table.c_str(), name, nullptr,
                                          nullptr, nullptr, &primaryKey, nullptr) == SQLITE_OK &&
            primaryKey)
            names.emplace_back(name);
    }
    if (!names.empty())
        return names;
    // The engine knows "rowid" only in a table that has one.
    if (sqlite3_table_column_metadata(db, database.c_str(), table.c_str(), "rowid", nullptr,
                                      nullptr, nullptr, nullptr, nullptr) == SQLITE_OK)
        return {"rowid"};
    return {};
}

} // namespace db
