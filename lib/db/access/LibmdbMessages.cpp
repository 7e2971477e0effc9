/*
 * Sends the process's stdout and stderr into one in-memory file while a LibmdbMessages scope
 * lives, so that printed messages can be read back. Scopes nest through a process-wide counter:
 * only the outermost swaps the descriptors and puts them back, and inner ones read the same
 * capture. Streams are flushed before each swap so that buffered output lands where it was
 * written.
 */
#include "LibmdbMessages.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace db::access {

namespace {

// One in-memory file for the whole process, made on first use; -1 when the
// system has none, and then messages go where they always went.
int captureFile()
{
    // Made once; a failure stays -1 for the life of the process.
    static const int fd = ::memfd_create("libmdb-messages", MFD_CLOEXEC);
    return fd;
}

int openScopes = 0;

} // namespace

LibmdbMessages::LibmdbMessages()
{
    m_nested = openScopes++ > 0;
    if (m_nested)
        return;
    const int capture = captureFile();
    if (capture < 0)
        return;
    std::fflush(nullptr);
    // The duplicates keep the real streams to put back; a stream whose duplicate fails is left
    // where it was.
    m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    m_savedOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    ::ftruncate(capture, 0);
    ::lseek(capture, 0, SEEK_SET);
    if (m_saved >= 0)
        ::dup2(capture, STDERR_FILENO);
    if (m_savedOutput >= 0)
        ::dup2(capture, STDOUT_FILENO);
}

LibmdbMessages::~LibmdbMessages()
{
    --openScopes;
    if (m_nested)
        return;
    std::fflush(nullptr);
    for (auto [saved, fd] : {std::pair{m_saved, STDERR_FILENO}, {m_savedOutput, STDOUT_FILENO}})
        if (saved >= 0) {
            ::dup2(saved, fd);
            ::close(saved);
        }
    // Emptied on leaving so that captured text is not kept.
    if (captureFile() >= 0)
        ::ftruncate(captureFile(), 0);
}

size_t LibmdbMessages::size() const
{
    struct stat info {};
    if (!capturing() || ::fstat(captureFile(), &info) != 0)
        return 0;
    return static_cast<size_t>(info.st_size);
}

std::string LibmdbMessages::firstLine() const
{
    if (!capturing())
        return {};
    std::fflush(stderr);
    char text[200];
    // Reads at most 200 bytes from the start, so a longer first line is cut there.
    const ssize_t n = ::pread(captureFile(), text, sizeof text, 0);
    if (n <= 0)
        return {};
    std::string line(text, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    // Only what a message can show.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return line;
}

bool LibmdbMessages::capturing() const
{
    // A nested scope writes through the outer scope's redirection, so it captures without saved
    // descriptors of its own.
    return captureFile() >= 0 && (m_nested || m_saved >= 0);
}

} // namespace db::access
