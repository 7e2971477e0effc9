#include "StatementGuard.h"

#include <initializer_list>
#include <sqlite3.h>

namespace db {

namespace {

// Pragmas that only report; they are allowed with an argument (a table's name).
bool reportsOnly(const char* pragma)
{
    for (const char* name : {"table_info", "table_xinfo", "table_list", "index_list", "index_info",
                             "index_xinfo", "foreign_key_list", "foreign_key_check",
                             "integrity_check", "quick_check", "database_list", "collation_list",
                             "function_list", "module_list", "pragma_list", "compile_options"})
        if (sqlite3_stricmp(pragma, name) == 0)
            return true;
    return false;
}

// Pragmas that act even without an argument.
bool actsWithoutArgument(const char* pragma)
{
    for (const char* name : {"optimize", "wal_checkpoint", "incremental_vacuum", "shrink_memory"})
        if (sqlite3_stricmp(pragma, name) == 0)
            return true;
    return false;
}

int authorize(void*, int action, const char* first, const char* second, const char*, const char*)
{
    switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return SQLITE_DENY;
    case SQLITE_PRAGMA:
        if (!first)
            return SQLITE_DENY;
        if (second ? !reportsOnly(first) : actsWithoutArgument(first))
            return SQLITE_DENY;
        return SQLITE_OK;
    // Every other action, such as reading, inserting, updating or deleting rows, is allowed.
    default:
        return SQLITE_OK;
    }
}

} // namespace

void guardStatements(sqlite3* db)
{
    // A connection has one authorizer, so this replaces any set before it.
    sqlite3_set_authorizer(db, authorize, nullptr);
}

} // namespace db
