#include "StagedDatabase.h"

#include "DbError.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <string_view>

namespace importer {

namespace {

constexpr const char* VfsName = "computerdb-staged";
constexpr std::string_view Prefix = "/proc/self/fd/";

using OpenCall = int (*)(const char*, int, int);
OpenCall engineOpen = nullptr;

// The engine opens database files without following links, and the path of a
// descriptor is one: a path of ours stands for a duplicate of its descriptor.
int openStaged(const char* path, int flags, int mode)
{
    const std::string_view name(path);
    if (!name.starts_with(Prefix))
        return engineOpen(path, flags, mode);
    const int fd = std::atoi(path + Prefix.size());
    // Above 2, as the engine wants: never standard input, output or error.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// The name as given: it is absolute, and resolving its link would lose the file.
int fullPathnameAsGiven(sqlite3_vfs*, const char* name, int size, char* out)
{
    if (static_cast<int>(std::char_traits<char>::length(name)) >= size)
        return SQLITE_CANTOPEN;
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

void registerVfs()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    std::call_once(once, [] {
        const sqlite3_vfs* engine = sqlite3_vfs_find(nullptr);
        if (!engine)
            return;
        vfs = *engine;
        vfs.zName = VfsName;
        vfs.pNext = nullptr;
        vfs.xFullPathname = &fullPathnameAsGiven;
        // Shared by the engine's own layer, which passes every other path on.
        engineOpen = reinterpret_cast<OpenCall>(vfs.xGetSystemCall(&vfs, "open"));
        if (engineOpen)
            vfs.xSetSystemCall(&vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openStaged));
        sqlite3_vfs_register(&vfs, 0);
    });
}

} // namespace

db::SqliteHandle openStagedDatabase(int fd, int flags, const std::string& what)
{
    registerVfs();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, VfsName);
    db::SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        throw db::Error(what + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)), rc);
    return db;
}

} // namespace importer
