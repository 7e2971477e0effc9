#pragma once

#include <string>

namespace importer {

// The folder that holds the running executable, with a trailing "/".
std::string programFolder();

bool fileExists(const std::string& path);
// True when both paths name the same file (the same inode on the same device).
bool sameFile(const std::string& a, const std::string& b);

// Creates an empty file of a new, unused name beside `target`, for writing
// the new database before it takes its real name.
std::string createTemporaryBeside(const std::string& target);

// Gives `temporary` the name `target` only if no file has that name, atomically;
// throws db::Error when one has.
void placeWithoutReplacing(const std::string& temporary, const std::string& target);

// Gives `temporary` the name `target`, replacing the file there, atomically.
void placeReplacing(const std::string& temporary, const std::string& target);

// Keeps `original` under a new name beside it ("name.access-backup.ext", then
// "-2", "-3" ...): a second hard link when the file system allows it, so that
// not one byte is copied or written, else a byte-for-byte copy that is read
// back and compared.  Never replaces a file.  Returns the backup's path.
std::string keepBackup(const std::string& original);

// Makes a rename in the folder of `path` survive a power loss.
void syncFolderOf(const std::string& path);

} // namespace importer
