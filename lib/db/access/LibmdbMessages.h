#pragma once

#include <cstddef>
#include <string>

namespace db::access {

// Keeps what libmdb writes to standard error (and the page dumps it writes to
// standard output) off the terminal while one call into it runs: from
// construction to destruction, file descriptors 1 and 2 point at an unnamed
// file in memory, emptied again at the end.  libmdb has no other way
// to report, and a damaged file can make it write without end.  Not for use
// across anything that prints messages of its own, such as progress.
class LibmdbMessages {
public:
    LibmdbMessages();
    ~LibmdbMessages();
    LibmdbMessages(const LibmdbMessages&) = delete;
    LibmdbMessages& operator=(const LibmdbMessages&) = delete;

    // The first line libmdb wrote so far in this scope, without its newline;
    // empty when it wrote nothing.
    std::string firstLine() const;
    // How many bytes it wrote so far in this scope.
    size_t size() const;

private:
    int m_saved = -1;
    int m_savedOutput = -1;
    // A scope opened inside another shares its capture and leaves it to the outer one.
    bool m_nested = false;
    bool capturing() const;
};

} // namespace db::access
