#pragma once

#include <string>
#include <sys/types.h>

namespace faults {

// Another process holding a lock on the data file, taken by running `sql`
// there, until release() or destruction lets it go.
class LockHolder {
public:
    LockHolder(const std::string& path, const char* sql);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release();

private:
    pid_t m_pid = 0;
    int m_release = -1;
};

} // namespace faults
