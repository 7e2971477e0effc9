// The Access reader under libFuzzer: any bytes as a file, read the way the
// program and the converter read one.  Every outcome must be a full read or a
// refusal that says what to do; anything else is a finding.

#include "AccessReading.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// libmdb opens files by name: an in-memory file, named through /proc.
int inputFile()
{
    static const int fd = ::memfd_create("access-fuzz", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const int fd = inputFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const std::string refusal = faults::readAccessFile("/proc/self/fd/" + std::to_string(fd));
    if (!refusal.empty() && !faults::isSpecificRefusal(refusal))
        std::abort();
    return 0;
}
