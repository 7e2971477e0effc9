/*
 * Builds a path's identity from stat, which follows links; a failing stat gives no identity.
 */
#include "FileIdentity.h"

#include <sys/stat.h>

namespace db {

std::optional<FileIdentity> FileIdentity::of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity(info.st_dev, info.st_ino);
}

} // namespace db
