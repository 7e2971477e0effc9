#include "AccessCopy.h"

#include "MdbFile.h"
#include "ProductCopy.h"
#include "ProductReader.h"
#include "ProductTable.h"

namespace db::access {

sqlite3* openAccessCopy(const std::string& path)
{
    const MdbFile file(path);
    ProductReader reader(file);
    SqliteHandle db = createProductDatabase(":memory:");
    copyProducts(reader, db.get());
    return db.release();
}

std::string accessReadOnlyMessage(const std::string& path)
{
    return "The data file \"" + path +
           "\" is a Microsoft Access database, opened read-only, so it cannot be changed. "
           "Convert it with computerdb-import to make changes";
}

} // namespace db::access
