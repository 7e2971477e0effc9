#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace db {

// Which file a path names right now: its device and inode.  Editors, rsync and
// restores replace a file by renaming another over it, so the path stays and
// the file behind it changes; comparing identities notices that.
class FileIdentity {
public:
    // Empty when nothing is at the path.
    static std::optional<FileIdentity> of(const std::string& path);

    bool operator==(const FileIdentity&) const = default;

private:
    FileIdentity(dev_t device, ino_t inode)
        : m_device(device)
        , m_inode(inode)
    {
    }

    dev_t m_device;
    ino_t m_inode;
};

} // namespace db
