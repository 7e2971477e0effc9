#include "AccessCopy.h"

#include "DbError.h"

namespace db::access {

sqlite3* openAccessCopy(const std::string& path) {
    throw Error("The data file \"" + path +
                "\" is a Microsoft Access database, which this program cannot open");
}

std::string accessReadOnlyMessage(const std::string& path) {
    return "The data file \"" + path +
           "\" is a Microsoft Access database, opened read-only, so it cannot be changed. "
           "Convert it with computerdb-import to make changes";
}

} // namespace db::access
