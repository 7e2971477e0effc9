/*
 * Sorts the file at a path into one outcome without throwing. stat rules out a missing path and
 * anything other than a regular file, and then the first bytes, up to 20, are matched against the
 * SQLite and Access signatures.
 */
#include "DataFileKind.h"

#include <array>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace db {

DataFileKind sniffDataFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return DataFileKind::Missing;
    if (!S_ISREG(info.st_mode))
        return DataFileKind::NotARegularFile;
    std::ifstream file(path, std::ios::binary);
    // Fails without read permission, for one, or when the file went away after stat.
    if (!file)
        return DataFileKind::Unreadable;
    std::array<char, 20> header{};
    file.read(header.data(), header.size());
    const auto got = static_cast<size_t>(file.gcount());
    if (got == 0)
        return DataFileKind::Empty;
    if (got >= 16 && std::memcmp(header.data(), "SQLite format 3\0", 16) == 0)
        return DataFileKind::Sqlite;
    if (got >= 19 && std::memcmp(header.data(), "\0\1\0\0", 4) == 0 &&
        (std::memcmp(header.data() + 4, "Standard Jet DB", 15) == 0 ||
         std::memcmp(header.data() + 4, "Standard ACE DB", 15) == 0))
        return DataFileKind::Access;
    return DataFileKind::Other;
}

} // namespace db
