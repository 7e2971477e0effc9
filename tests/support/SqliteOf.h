#pragma once

#include "SqliteConnection.h"
#include "TADOConnection.h"

namespace testdata {

// The SQLite handle under the program's open connection, for the tests that
// must reach below the engine seam (limits, settings); null while closed.
inline sqlite3* sqliteHandle(const db::TADOConnection& connection)
{
    auto* engine = dynamic_cast<db::SqliteConnection*>(connection.engine());
    return engine ? engine->handle() : nullptr;
}

} // namespace testdata
