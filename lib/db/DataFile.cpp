/*
 * Turns the path the program was given into a checked view of the data file. The constructor
 * resolves links, stats the real file, records its device and inode and sorts it by its first
 * bytes; otherwise it throws an Error naming the real file and the remedy. changedSince() compares
 * a fresh stat of the path against that identity. whyNot() finds the first reason the file cannot
 * be written, and explained() rewords read-only engine failures with it.
 */
#include "DataFile.h"

#include "LinkedTable.h"
#include "SqliteHandles.h"
#include "Text.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace db {

std::string folderOf(const std::string& path)
{
    // Everything before the last slash: "/data/p.db" gives "/data", "/p.db" gives "/" because that
    // slash is the root itself, and "p.db" gives ".".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

namespace {

std::string linkTarget(const std::string& path)
{
    std::array<char, PATH_MAX> target{};
    // readlink writes no terminating zero and returns -1 on failure, so length bounds the copy,
    // and a failed read gives an empty name.
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : std::string();
}

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The real file behind `path`, or why there is none.
std::string resolve(const std::string& path)
{
    // realpath with a null buffer allocates its result with malloc, which free releases; every
    // link in the result is resolved.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real)
        return real.get();
    // Saved at once, since building the messages below may change errno.
    const int error = errno;
    const std::string file = quoted(path);
    if (error == ELOOP)
        throw Error("The data file " + file +
                    " is a link that leads round in a circle of links back to itself, so it "
                    "names no file. Point the link at the products database and try again");
    if (error == EACCES)
        throw Error("The data file " + file +
                    " cannot be reached: a folder on the way to it may not be entered (permission "
                    "denied). Allow entering its folders and try again");
    // lstat does not follow the link, so a link whose target is missing is told apart here from
    // nothing at the path.
    if (isLink(path))
        throw Error("The data file " + file + " is a link to " + quoted(linkTarget(path)) +
                    ", which does not exist. Put the products database there, or point the link "
                    "at it, and try again");
    throw Error("The data file " + file +
                " does not exist. Put the products database there under that name and try again");
}

enum class Header { Empty, Sqlite, SqliteWithLog, Access, Other };

Header readHeader(const std::string& realPath)
{
    std::ifstream file(realPath, std::ios::binary);
    if (!file)
        throw Error("The data file " + quoted(realPath) +
                    " cannot be read: permission denied. Allow reading it and try again");
    std::array<char, 20> header{};
    file.read(header.data(), header.size());
    // A file shorter than 20 bytes gives a short read, and each test asks for as many bytes as it
    // compares, so a 10-byte file matches neither signature and is Other.
    const auto got = static_cast<size_t>(file.gcount());
    if (got == 0)
        return Header::Empty;
    // Bytes 18 and 19 of a SQLite header: 2 means the file uses a write-ahead log.
    if (got >= 16 && std::memcmp(header.data(), "SQLite format 3\0", 16) == 0)
        return got == header.size() && header[18] == 2 && header[19] == 2 ? Header::SqliteWithLog
                                                                          : Header::Sqlite;
    // Taken as Access: bytes 0, 1, 0, 0, then either engine name at offset 4, so 19 bytes in all.
    if (got >= 19 && std::memcmp(header.data(), "\0\1\0\0", 4) == 0 &&
        (std::memcmp(header.data() + 4, "Standard Jet DB", 15) == 0 ||
         std::memcmp(header.data() + 4, "Standard ACE DB", 15) == 0))
        return Header::Access;
    return Header::Other;
}

bool onReadOnlyDisk(const std::string& path)
{
    struct statvfs disk {};
    return ::statvfs(path.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0;
}

// When the members of the group of the file or folder may write it, names
// the group and how a user joins it; the Debian package sets it up so.
std::string writersGroup(const std::string& path)
{
    struct stat info {};
    // stat follows links; when stat fails or the group-write bit is off, the message carries no
    // group.
    if (::stat(path.c_str(), &info) != 0 || !(info.st_mode & S_IWGRP))
        return {};
    const struct group* owner = ::getgrgid(info.st_gid);
    // getgrgid gives null for a group id with no entry; a nameless group is skipped too.
    if (!owner || !owner->gr_name || !*owner->gr_name)
        return {};
    const std::string name = owner->gr_name;
    return " (or ask an administrator to add you to the group " + quoted(name) +
           " of those who may change it: adduser YOUR-NAME " + name + ", then log in again)";
}

} // namespace

DataFile::DataFile(const std::string& path)
    : m_path(path)
    , m_realPath(resolve(path))
{
    const std::string file = quoted(m_realPath);
    struct stat info {};
    // Stat again, because the file can vanish between realpath and here.
    if (::stat(m_realPath.c_str(), &info) != 0)
        throw Error("The data file " + file +
                    " does not exist (it went as it was being opened). "
                    "Put the products database there under that name and try again");
    if (!S_ISREG(info.st_mode))
        throw Error("The data file " + file + " is not a file (it is a folder or device)");
    // Taken from the real file; changedSince() stats the path, following links, and compares
    // against it.
    m_identity = FileIdentity{info.st_dev, info.st_ino};
    switch (readHeader(m_realPath)) {
    case Header::Empty:
        throw Error("The data file " + file + " is empty: it holds no database");
    case Header::Access:
        m_kind = Kind::Access;
        break;
    case Header::SqliteWithLog:
        m_writeAheadLog = true;
        [[fallthrough]];
    case Header::Sqlite:
        // Read through the engine, whose own locks keep the look from
        // disturbing another connection's; a file that cannot be read now
        // (locked, an unfinished change) counts as a database, whose open says why.
        m_kind = isLinkFile(m_realPath) ? Kind::Link : Kind::Sqlite;
        break;
    case Header::Other:
        m_kind = Kind::Other;
        break;
    }
}

std::string DataFile::folder() const
{
    return folderOf(m_realPath);
}

std::string DataFile::changedSince() const
{
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0)
        return "has been moved or deleted";
    if (FileIdentity{info.st_dev, info.st_ino} != m_identity)
        return "has been replaced by another file";
    // The same file, but its database is gone: the engine would take it for
    // a new, empty database and say only that there is no such table.
    if (info.st_size == 0)
        return "has been emptied (it is 0 bytes long and holds no database)";
    return {};
}

std::string DataFile::whyNotWritable(bool openedReadOnly) const
{
    return whyNot("so changes cannot be saved", openedReadOnly);
}

std::string DataFile::whyNotReplaceable() const
{
    return whyNot("so it cannot be replaced by its conversion; nothing was changed", false);
}

// Causes are tried in this order: read-only disk, immutable file, no write permission on the file,
// then the same on its folder, then an engine that opened read-only. The first cause that applies
// is the message, and empty means none does.
std::string DataFile::whyNot(const std::string& consequence, bool openedReadOnly) const
{
    const std::string file = quoted(m_realPath);
    const std::string folder = folderOf(m_realPath);
    std::string readOnlyDisk = "The data file " + file + " is on a read-only disk, " + consequence;
    if (::access(m_realPath.c_str(), W_OK) != 0) {
        // Saved before onReadOnlyDisk, whose statvfs may overwrite errno.
        const int error = errno;
        // statvfs is asked as well, so a read-only mount is named as such even when access reports
        // another error.
        if (error == EROFS || onReadOnlyDisk(m_realPath))
            return readOnlyDisk;
        if (error == EPERM)
            return "The data file " + file +
                   " cannot be changed: its attributes forbid writing (it is immutable), " +
                   consequence + ". Lift the protection (chattr -i) and try again";
        return "The data file " + file + " is read-only for you, " + consequence +
               ". Allow writing to it" + writersGroup(m_realPath) + " and try again";
    }
    // The engine writes its journal beside the real file, not beside a link to it.
    if (::access(folder.c_str(), W_OK) != 0) {
        if (errno == EROFS)
            return readOnlyDisk;
        return "The folder of the data file " + file + " is read-only for you, " + consequence +
               ". Allow writing to the folder " + quoted(folder) + writersGroup(folder) +
               " and try again";
    }
    // File and folder are both writable now, yet the engine opened the file read-only, so no
    // remedy can be named.
    if (openedReadOnly)
        return "The data file " + file + " could be opened for reading only, " + consequence;
    return {};
}

Error DataFile::explained(const Error& failure, bool openedReadOnly) const
{
    if (failure.kind() != ErrorKind::ReadOnly)
        return failure;
    std::string why = whyNotWritable(openedReadOnly);
    // The cause may be gone by now, a permission restored for instance, so a general sentence is
    // used instead.
    if (why.empty())
        why = "The data file " + quoted(m_realPath) +
              " could not be written, so the change was not saved";
    // The code and the read-only kind are kept, so callers that sort errors by them still see a
    // read-only failure.
    return Error(withEngineWords(why, failure.what()), failure.code(), ErrorKind::ReadOnly);
}

std::string withEngineWords(const std::string& sentence, const std::string& engineWords)
{
    if (engineWords.empty())
        return sentence;
    return sentence + ". The engine said: " + engineWords;
}

} // namespace db
