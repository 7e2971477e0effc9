#include "Libmdb.h"

#include <cstdlib>
#include <initializer_list>

namespace db::access {

void useLibmdbDefaults()
{
    // libmdb reads these again for every file it opens.
    for (const char* name : {"MDBICONV", "MDBPATH", "MDBOPTS", "MDB_JET3_CHARSET"})
        ::unsetenv(name);
}

} // namespace db::access
