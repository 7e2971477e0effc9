/*
 * Runs a piece of work in a forked child, after dropping to the nobody ids when asked, and hands
 * back the text it produced through a pipe. The child writes its output and exits with a status
 * the parent reads to decide whether the work ran. runAsNobody drops ids only when the effective
 * user is root, and runInChild never does.
 */
#include "Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace faults {

namespace {

// The child exits 0 when the work returned, 2 when it threw a std::exception and 3 when it could
// not drop ids. A signal or any non-zero exit gives ran false, and the child's text is kept as the
// output.
ChildResult runForked(const std::function<std::string()>& work, bool dropPrivileges)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {false, "no pipe"};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {false, "no fork"};
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        int status = 0;
        // setgroups has to come before setgid and setuid, because once the uid is nobody the
        // process may no longer clear its supplementary groups or change its gid.
        if (dropPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)) {
            out = "cannot become nobody";
            status = 3;
        } else {
            try {
                out = work();
            } catch (const std::exception& e) {
                out = std::string("uncaught: ") + e.what();
                status = 2;
            }
        }
        // write may take only part of the text, so the loop resumes from done. On an error it
        // stops and the parent gets what was written so far.
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // This reads until end of file, which comes only when the child's write end is closed; the
    // parent closed its own copy above, or the read would never end. Draining the pipe before
    // waitpid keeps a child with more output than the pipe holds from blocking forever.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return {false, "child killed by signal " + std::to_string(WTERMSIG(status)) + ": " + out};
    if (WEXITSTATUS(status) != 0)
        return {false, out};
    return {true, out};
}

} // namespace

ChildResult runAsNobody(const std::function<std::string()>& work)
{
    // Without root, setuid to nobody would fail and the child would exit 3, so a non-root caller
    // runs the work under its own ids.
    return runForked(work, ::geteuid() == 0);
}

ChildResult runInChild(const std::function<std::string()>& work)
{
    return runForked(work, false);
}

} // namespace faults
