#pragma once

#include "DbError.h"

#include <string>
#include <sys/types.h>

namespace db {

// Which file a path names right now: its device and inode.  Editors, rsync and
// restores replace a file by renaming another over it, so the path stays and
// the file behind it changes; comparing identities notices that.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The folder of a file's path, "." for a bare name.
std::string folderOf(const std::string& path);

// The data file as the program sees it.  The path is resolved once, to the
// real file behind any link; every message about the file names that real
// file, because that is the one a user or an administrator has to fix.  It
// also owns the one answer to "why can this not be written?".
//
// Constructed only for a file that is there and can be read; otherwise the
// constructor throws db::Error saying what is at the path instead.  Looks at
// the file's first bytes before any connection of ours has it open: closing a
// second descriptor on a file that a connection holds locks on would cancel
// those locks.
class DataFile {
public:
    enum class Kind {
        Sqlite, // a SQLite database
        Access, // a genuine Microsoft Access file
        Link,   // a SQLite database that holds tblProducts_link instead of tblProducts
        Other,  // something else, which no engine of ours opens
    };

    explicit DataFile(const std::string& path);

    // As the program named it (perhaps a link), and the real file behind it.
    const std::string& path() const { return m_path; }
    const std::string& realPath() const { return m_realPath; }
    // The real file's folder, where the engine keeps its journal.
    std::string folder() const;
    Kind kind() const { return m_kind; }
    // A SQLite database that keeps its changes in a write-ahead log beside it.
    bool writeAheadLog() const { return m_writeAheadLog; }

    // What became of the file at the path since it was resolved: empty when it
    // is still this file, otherwise how it changed ("has been replaced by
    // another file", ...).
    std::string changedSince() const;

    // Why changes to the file cannot be saved, as far as can be told now, or
    // empty when they can.  `openedReadOnly`: the engine opened it for
    // reading only.  One message for each cause, naming the real file and,
    // where the members of a group may write it, that group and how to join it.
    std::string whyNotWritable(bool openedReadOnly = false) const;
    // The same causes, for putting a new file in its place (as a conversion
    // in place does): a read-only file is not to be replaced either.
    std::string whyNotReplaceable() const;

    // A failure of the engine that says the file cannot be written, reworded
    // as whyNotWritable() says it, with the engine's words after; every other
    // failure as it is.
    Error explained(const Error& failure, bool openedReadOnly = false) const;

private:
    std::string whyNot(const std::string& consequence, bool openedReadOnly) const;

    std::string m_path;
    std::string m_realPath;
    Kind m_kind = Kind::Other;
    bool m_writeAheadLog = false;
    FileIdentity m_identity;
};

// Appends the engine's own words to a finished sentence of ours.
std::string withEngineWords(const std::string& sentence, const std::string& engineWords);

} // namespace db
