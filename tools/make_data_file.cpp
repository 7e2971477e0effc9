// Makes a data file from a schema and rows kept as SQL text:
//   computerdb-mkdata <data file> <schema.sql> [<rows.sql> ...]
// An existing file of that name is left alone.  The file is written under a
// temporary name first and linked into place, so a half-written file never
// carries the real name and a file that appeared meanwhile is not replaced.

#include "DbError.h"
#include "SqliteHandles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw db::Error(std::string("Cannot read ") + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void build(const std::string& target, int sqlCount, char** sqlFiles)
{
    const std::string temporary = target + ".part-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    {
        const db::SqliteHandle handle = db::openSqlite(
            temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "Cannot create " + temporary);
        db::executeSql(handle.get(), "PRAGMA journal_mode=DELETE; BEGIN", "Cannot start " + target);
        for (int i = 0; i < sqlCount; ++i)
            db::executeSql(handle.get(), readFile(sqlFiles[i]),
                           std::string("Cannot run ") + sqlFiles[i]);
        db::executeSql(handle.get(), "COMMIT", "Cannot finish " + target);
    }
    if (::link(temporary.c_str(), target.c_str()) != 0 && errno != EEXIST) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw db::Error("Cannot create " + target + ": " + reason);
    }
    ::unlink(temporary.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: computerdb-mkdata <data file> <schema.sql> [<rows.sql> ...]\n";
        return 2;
    }
    const std::string target = argv[1];
    if (::access(target.c_str(), F_OK) == 0)
        return 0;
    try {
        build(target, argc - 2, argv + 2);
    } catch (const std::exception& e) {
        std::cerr << "computerdb-mkdata: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
