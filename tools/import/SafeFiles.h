#pragma once

#include <string>
#include <vector>

namespace importer {

// The folder that holds the running executable, with a trailing "/".
std::string programFolder();

bool fileExists(const std::string& path);
// True when both paths name the same file (the same inode on the same device).
bool sameFile(const std::string& a, const std::string& b);

// The path with every link resolved, so that a file is changed where it
// lives; throws db::Error when it cannot be resolved.
std::string realPath(const std::string& path);

// Creates an empty file of a new, unused name beside `target`, for writing
// the new database before it takes its real name.
std::string createTemporaryBeside(const std::string& target);

// Removes the temporary files beside `target` that conversions left when they
// were cut off (their process no longer runs), and returns their names.
std::vector<std::string> removeStaleTemporaries(const std::string& target);

// A new file's bytes, written beside `target` where no one sees them: an
// unnamed file where the file system allows it, else a hidden temporary name
// that the next run removes should this process die.  It takes the target's
// name only when placed; until then the destructor removes it.
class StagedFile {
public:
    explicit StagedFile(const std::string& target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes all the bytes and makes them durable.
    void write(const std::string& bytes);
    // Reads back what the disk holds.
    std::string read() const;
    // Makes what was written into it by other means durable.
    void sync() const;
    // The file's descriptor, for writing into it by other means.
    int descriptor() const { return m_fd; }
    // What to call it in messages.
    std::string name() const;

    // Gives it the target's name only if no file has that name, atomically.
    void placeWithoutReplacing();
    // Gives it the target's name, replacing the file there, atomically.
    void placeReplacing();

private:
    bool linkAs(const std::string& name) const;

    std::string m_target;
    std::string m_named; // empty while unnamed
    int m_fd = -1;
};

// Gives `temporary` the name `target` only if no file has that name, atomically;
// throws db::Error when one has.
void placeWithoutReplacing(const std::string& temporary, const std::string& target);

// Gives `temporary` the name `target`, replacing the file there, atomically.
void placeReplacing(const std::string& temporary, const std::string& target);

// Keeps `original` under a new name beside it ("name.LABEL.ext", by default
// "name.access-backup.ext", then "-2", "-3" ...): a second hard link when the file system allows
// it, so that not one byte is copied or written, else a byte-for-byte copy that is read back and
// compared.  Never replaces a file; a backup that is already the very same file (left by a run that
// was cut off) is used again.  Returns the backup's path.
std::string keepBackup(const std::string& original, const std::string& label = "access-backup");

// Makes a rename in the folder of `path` survive a power loss.
void syncFolderOf(const std::string& path);

} // namespace importer
