#include "Libmdb.h"

#include <cstdlib>
#include <mutex>

namespace db::access {

void useLibmdbDefaults() {
    static std::once_flag done;
    std::call_once(done, [] {
        for (const char* name : {"MDBICONV", "MDBPATH", "MDBOPTS", "MDB_JET3_CHARSET"})
            ::unsetenv(name);
    });
}

} // namespace db::access
