#include "LockHolder.h"

#include <cstdlib>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace faults {

namespace {

constexpr const char* PathVariable = "CDB_LOCK_HOLDER_PATH";
constexpr const char* SqlVariable = "CDB_LOCK_HOLDER_SQL";
// The holder's ends of the two pipes, which keep their numbers across exec.
constexpr const char* FdsVariable = "CDB_LOCK_HOLDER_FDS";

// The holder itself: the test binary started again with the variables set
// takes the lock, says so, and waits to be told to let go, before any test runs.
[[noreturn]] void holdLock(const char* path, const char* sql, int readyFd, int releaseFd)
{
    sqlite3* db = nullptr;
    char answer = 'R';
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        answer = 'F';
    (void)!::write(readyFd, &answer, 1);
    char ignored = 0;
    (void)!::read(releaseFd, &ignored, 1);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(0);
}

[[maybe_unused]] const bool StartedAsHolder = [] {
    const char* path = std::getenv(PathVariable);
    const char* sql = std::getenv(SqlVariable);
    const char* fds = std::getenv(FdsVariable);
    if (path && sql && fds) {
        char* rest = nullptr;
        const auto readyFd = static_cast<int>(std::strtol(fds, &rest, 10));
        holdLock(path, sql, readyFd, static_cast<int>(std::strtol(rest + 1, nullptr, 10)));
    }
    return false;
}();

} // namespace

LockHolder::LockHolder(const std::string& path, const char* sql)
{
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        throw std::runtime_error("no pipe");
    // Everything the child needs is made here: a forked child of a process
    // with threads may call nothing that allocates or locks (another thread
    // may have held the allocator's lock at the fork) until it has exec'd.
    std::string exe(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length <= 0)
        throw std::runtime_error("the test binary cannot be found again");
    exe.resize(static_cast<size_t>(length));
    std::vector<std::string> variables{std::string(PathVariable) + "=" + path,
                                       std::string(SqlVariable) + "=" + sql,
                                       std::string(FdsVariable) + "=" + std::to_string(ready[1]) +
                                           "," + std::to_string(release[0])};
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
        // The parent's ends: the release is seen only once no process holds its end.
        ::close(ready[0]);
        ::close(release[1]);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char answer = 0;
    const bool taken = ::read(ready[0], &answer, 1) == 1 && answer == 'R';
    ::close(ready[0]);
    if (!taken) {
        this->release();
        throw std::runtime_error(std::string("the lock was not taken: ") + sql);
    }
}

LockHolder::~LockHolder()
{
    release();
}

void LockHolder::release()
{
    if (m_pid <= 0)
        return;
    ::close(m_release);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
}

} // namespace faults
