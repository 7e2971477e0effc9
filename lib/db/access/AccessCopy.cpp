/*
 * Loads an Access file's products into a SQLite database held in memory, wraps it in a session
 * that refuses changes, and words the refusal with the way to convert the file.
 */
#include "AccessCopy.h"

#include "MdbFile.h"
#include "ProductCopy.h"
#include "ProductReader.h"
#include "ProductTable.h"
#include "SqliteSession.h"

namespace db::access {

std::unique_ptr<SqliteConnection> openAccessCopy(const std::string& path)
{
    const MdbFile file(path);
    ProductReader reader(file);
    // Held in memory only, so nothing is written beside the Access file.
    SqliteHandle db = createProductDatabase(":memory:");
    copyProducts(reader, db.get());
    return readOnlySqliteSession(std::move(db), path);
}

std::string accessReadOnlyMessage(const std::string& path)
{
    return "The data file \"" + path +
           "\" is a Microsoft Access database, opened read-only, so it cannot be changed. "
           "Convert it with computerdb-import to make changes";
}

} // namespace db::access
