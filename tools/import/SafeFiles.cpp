/*
 * Writes, names and backs up the files of a conversion, so that the target never shows a
 * half-written file and an existing file is replaced only when asked. StagedFile writes into an
 * unnamed O_TMPFILE file in the target's folder, or else into a hidden temporary made by
 * createTemporaryBeside, and can read it back. placeWithoutReplacing or placeReplacing then gives
 * it the target's name. The destructor closes and removes whatever was not placed. keepBackup
 * keeps an original under a new name by a hard link, or else by a copy that is read back and
 * checked. Temporary names carry the process id, which removeStaleTemporaries uses to delete only
 * the files of processes that no longer run.
 */
#include "SafeFiles.h"

#include "DataFile.h"
#include "DbError.h"
#include "Text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace importer {

using db::folderOf;
using db::quoted;

namespace {

std::string systemReason()
{
    return std::strerror(errno);
}

// Links `from` to the new name `to`; false with errno EEXIST when `to` exists.
bool linkNew(const std::string& from, const std::string& to)
{
    return ::link(from.c_str(), to.c_str()) == 0;
}

// Puts the label before the extension. For example, "/d/shop.mdb" with label "access-backup" gives
// "/d/shop.access-backup.mdb" on attempt 1 and "/d/shop.access-backup-2.mdb" on attempt 2. A dot
// inside a folder name, as in "/a.b/shop", is not an extension, so that path gives
// "/a.b/shop.access-backup".
std::string backupName(const std::string& original, const std::string& label, int attempt)
{
    const auto slash = original.find_last_of('/');
    const auto dot = original.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? original.substr(0, dot) : original;
    const std::string extension = hasExtension ? original.substr(dot) : "";
    std::string name = stem + "." + label;
    // Appended one by one: GCC 12 warns (-Wrestrict) about "-" + std::string&&.
    if (attempt > 1) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name + extension;
}

// Temporaries are ".NAME.import-PID-N.tmp", so a later run can tell whose they are.
std::string temporaryPrefix(const std::string& name)
{
    // For "shop.db" the prefix is ".shop.db.import-". createTemporaryBeside appends the PID, "-",
    // the attempt and ".tmp", and removeStaleTemporaries parses that same form.
    return "." + name + ".import-";
}

// The folder keeps its trailing slash so that a name can be appended to it directly: "a/b.db"
// gives {"a/", "b.db"}, and "b.db" gives {"", "b.db"}.
std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Writes at explicit offsets starting from zero and retries after interrupts and short writes. A
// write of zero bytes counts as a failure, so the loop cannot spin. Returns true only when every
// byte was written and the fsync succeeded.
bool writeAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

std::string readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw db::Error("Cannot read " + quoted(path) + ": " + systemReason());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Copies into a new temporary file, synced to disk, and returns its name.
std::string copyToTemporary(const std::string& original)
{
    const std::string bytes = readBytes(original);
    // The temporary is created empty under a new name and then opened again here for writing.
    std::string temporary = createTemporaryBeside(original);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    // errno is taken before close, which could overwrite it.
    const std::string reason = systemReason();
    if (fd >= 0)
        ::close(fd);
    // Reading the copy back and comparing every byte catches a copy that the disk did not keep as
    // it was written. On any failure the temporary is removed before the error is thrown.
    if (!written || readBytes(temporary) != bytes) {
        ::unlink(temporary.c_str());
        throw db::Error("Cannot make a backup copy of " + quoted(original) + ": " + reason +
                        ". Free some space or allow writing in its folder and try again");
    }
    return temporary;
}

} // namespace

std::string programFolder()
{
    char path[4096];
    // One byte of the buffer is left spare, and n serves as the length, so readlink's result needs
    // no terminator.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw db::Error("Cannot find the folder of this program: " + systemReason());
    // With its slash: the data file's name follows.
    return folderOf(std::string(path, static_cast<size_t>(n))) + "/";
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    // Uses lstat, so a link whose file is gone still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    // stat follows links, so a link and the file it points to compare as the same file. If either
    // path cannot be examined, the answer is false.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string realPath(const std::string& path)
{
    // realpath with a null buffer allocates its result with malloc, which free then releases.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        throw db::Error("Cannot find where " + quoted(path) + " lives: " + systemReason());
    return resolved.get();
}

std::string createTemporaryBeside(const std::string& target)
{
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // O_CREAT with O_EXCL creates a name only if it is new, so no two callers ever receive the
    // same temporary. Names differ by PID and by attempt, from 0 to 99. Any error other than an
    // existing name ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + temporaryPrefix(name) + std::to_string(::getpid()) + "-" +
                                std::to_string(attempt) + ".tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            throw db::Error("Cannot write in the folder " + quoted(folderOf(target)) + ": " +
                            systemReason() +
                            ". Allow writing there, or name a target in another "
                            "folder, and try again");
    }
    throw db::Error("Cannot find a free temporary name in the folder " + quoted(folderOf(target)) +
                    ". Remove old .import-*.tmp files there and try "
                    "again");
}

void placeWithoutReplacing(const std::string& temporary, const std::string& target)
{
    // RENAME_NOREPLACE checks and renames in one step, so a file that appears under the target
    // name in the meantime makes the rename fail with EEXIST instead of being replaced.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // Some file systems cannot rename without replacing; a hard link never replaces either.
    if (errno == EINVAL || errno == ENOSYS) {
        // After the link succeeds, both names refer to the file, and removing the temporary leaves
        // only the target. If the link fails, its errno decides the message below.
        if (linkNew(temporary, target)) {
            ::unlink(temporary.c_str());
            return;
        }
    }
    if (errno == EEXIST)
        throw db::Error("The file " + quoted(target) +
                        " appeared while the conversion ran and was left alone. Move it away or "
                        "name another target and try again");
    throw db::Error("Cannot give the new file the name " + quoted(target) + ": " + systemReason());
}

void placeReplacing(const std::string& temporary, const std::string& target)
{
    // rename replaces the target in one atomic step only within one file system, which is why
    // temporaries are made beside the target.
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw db::Error("Cannot give the new file the name " + quoted(target) + ": " +
                        systemReason());
}

// Tries each backup name in turn. A hard link is tried first. If the name is taken by this very
// file, it is used again; if it is taken by another file, the next name is tried. The listed
// errors mean links are not possible here, so a checked copy is made once and then placed, without
// replacing, under each remaining name. Any other error stops at once.
std::string keepBackup(const std::string& original, const std::string& label)
{
    std::string copied;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string backup = backupName(original, label, attempt);
        if (copied.empty()) {
            if (linkNew(original, backup))
                return backup;
            // The very file, kept by a run that was cut off: keep it once only.
            if (errno == EEXIST && sameFile(original, backup))
                return backup;
            if (errno == EEXIST)
                continue;
            if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP &&
                errno != ENOSYS)
                throw db::Error("Cannot keep a backup of " + quoted(original) + " as " +
                                quoted(backup) + ": " + systemReason() +
                                ". Allow writing in its folder and try again");
            copied = copyToTemporary(original);
        }
        // When placing fails but the backup name now exists, the next name is tried. Otherwise the
        // copy is removed and the error is passed on.
        try {
            placeWithoutReplacing(copied, backup);
            return backup;
        } catch (const db::Error&) {
            if (!fileExists(backup)) {
                ::unlink(copied.c_str());
                throw;
            }
        }
    }
    // After 100 names are taken, any copy made is removed before giving up.
    if (!copied.empty())
        ::unlink(copied.c_str());
    throw db::Error("Too many backups of " + quoted(original) +
                    " are there already. Move the old ones away and try again");
}

std::vector<std::string> removeStaleTemporaries(const std::string& target)
{
    const auto [folder, name] = splitPath(target);
    const std::string prefix = temporaryPrefix(name);
    std::vector<std::string> removed;
    struct DirCloser {
        void operator()(DIR* d) const noexcept { ::closedir(d); }
    };
    // A folder that cannot be opened gives an empty list rather than an error.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir)
        return removed;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string file = entry->d_name;
        if (file.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(file.c_str() + prefix.size(), &end, 10);
        const std::string rest = end ? end : "";
        // Only names of the form prefix, positive PID within int range, "-", then text containing
        // ".tmp" are considered. kill with signal 0 tests whether that PID is alive. Only ESRCH
        // means the process is gone, so a process that is running under another user (EPERM) keeps
        // its files.
        if (pid <= 0 || pid > INT_MAX || rest.empty() || rest[0] != '-' ||
            (rest.find(".tmp") == std::string::npos))
            continue;
        // Only a process that no longer runs has given up its files.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        // A name is reported only if it was actually removed.
        if (::unlink((folder + file).c_str()) == 0)
            removed.push_back(folder + file);
    }
    return removed;
}

// O_TMPFILE makes a file with no name in the folder. It can get a name later only through linkat
// on its descriptor.
StagedFile::StagedFile(const std::string& target)
    : m_target(target)
{
    const std::string folder = splitPath(target).first;
    m_fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (m_fd >= 0)
        return;
    // Not every file system has unnamed files: a hidden name, then.
    m_named = createTemporaryBeside(target);
    m_fd = ::open(m_named.c_str(), O_RDWR | O_CLOEXEC);
    // If reopening fails, the hidden name is removed here, because no destructor runs for a
    // constructor that throws.
    if (m_fd < 0) {
        const std::string reason = systemReason();
        ::unlink(m_named.c_str());
        throw db::Error("Cannot write in the folder " + quoted(folderOf(target)) + ": " + reason);
    }
}

// Placing clears m_named, so only a named temporary that was never placed is unlinked. An unnamed
// file disappears when its descriptor closes.
StagedFile::~StagedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_named.empty())
        ::unlink(m_named.c_str());
}

std::string StagedFile::name() const
{
    return m_named.empty() ? "the new file beside " + quoted(m_target) : quoted(m_named);
}

void StagedFile::write(const std::string& bytes)
{
    // Truncating first means a second write replaces the earlier bytes instead of leaving a tail
    // of them.
    if (::ftruncate(m_fd, 0) != 0 || !writeAll(m_fd, bytes))
        throw db::Error("Cannot write " + name() + ": " + systemReason() +
                        ". Free some space and try again");
}

void StagedFile::sync() const
{
    if (::fsync(m_fd) != 0)
        throw db::Error("Cannot write " + name() + ": " + systemReason() +
                        ". Free some space and try again");
}

std::string StagedFile::read() const
{
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        throw db::Error("Cannot read back " + name() + ": " + systemReason());
    // The size comes from fstat, so exactly the bytes the file holds now are returned. A read of
    // zero bytes before that size is reached is treated as an error.
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw db::Error("Cannot read back " + name() + ": " + systemReason());
        done += static_cast<size_t>(n);
    }
    return bytes;
}

bool StagedFile::linkAs(const std::string& name) const
{
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the open file a name, even an unnamed
    // one. linkat fails with EEXIST rather than replacing an existing name.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void StagedFile::placeWithoutReplacing()
{
    if (!m_named.empty()) {
        importer::placeWithoutReplacing(m_named, m_target);
        // Cleared so that the destructor does not unlink the file that now has the target's name.
        m_named.clear();
        return;
    }
    if (linkAs(m_target))
        return;
    if (errno == EEXIST)
        throw db::Error("The file " + quoted(m_target) +
                        " appeared while the conversion ran and was left alone. Move it away or "
                        "name another target and try again");
    throw db::Error("Cannot give the new file the name " + quoted(m_target) + ": " +
                    systemReason());
}

void StagedFile::placeReplacing()
{
    // A new name is reserved and then freed at once, because linkat only creates names and never
    // replaces them. The file is linked there and then renamed over the target.
    if (m_named.empty()) {
        // A name first, as a rename needs one; the next run removes it should
        // this process die in between.
        const std::string named = createTemporaryBeside(m_target);
        ::unlink(named.c_str());
        if (!linkAs(named))
            throw db::Error("Cannot write in the folder " + quoted(folderOf(m_target)) + ": " +
                            systemReason());
        m_named = named;
    }
    importer::placeReplacing(m_named, m_target);
    m_named.clear();
}

// Makes the folder's entry for a rename durable. A folder that cannot be opened is skipped, and
// the result of fsync is not checked.
void syncFolderOf(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace importer
