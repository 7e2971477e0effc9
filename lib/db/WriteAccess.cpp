/*
 * Words why the data file cannot be saved to. It checks the file's own write permission, then its
 * folder, then whether the engine opened it read-only; the first check that fails gives the
 * message, and empty means none failed.
 */
#include "WriteAccess.h"

#include "Text.h"

#include <cerrno>
#include <unistd.h>

namespace db {

std::string whyNotWritable(const std::string& path, bool openedReadOnly)
{
    const std::string file = quoted(path);
    if (::access(path.c_str(), W_OK) != 0) {
        // errno from access() tells the cases apart; any other error, such as EACCES, gets the
        // general read-only wording.
        switch (errno) {
        case EROFS:
            return "The data file " + file + " is on a read-only disk, so changes cannot be saved";
        case EPERM:
            return "The data file " + file +
                   " is protected against every change (immutable), so changes cannot be saved. "
                   "Lift the protection and try again";
        default:
            return "The data file " + file +
                   " is read-only, so changes cannot be saved. Allow writing to it and try again";
        }
    }
    // The engine writes its journal beside the file.
    const size_t slash = path.find_last_of('/');
    // For example "data.db" gives ".", "/data.db" gives "/", and "/home/u/data.db" gives
    // "/home/u".
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    if (::access(folder.c_str(), W_OK) != 0)
        return "The folder of the data file " + file +
               " is read-only, so changes cannot be saved. Allow writing to the folder and try "
               "again";
    // Checked last, so a permission on disk is named before the engine's read-only open.
    if (openedReadOnly)
        return "The data file " + file +
               " could be opened for reading only, so changes cannot be saved";
    return {};
}

} // namespace db
