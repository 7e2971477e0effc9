#pragma once

#include <functional>
#include <string>

namespace faults {

// The user and group ids of "nobody", who owns nothing the tests make.
constexpr unsigned NobodyId = 65534;

// Runs `work` in a child process as nobody and returns what it wrote, or the
// reason it could not run; `ran` tells which.  The child's death by a signal
// or a non-zero exit is reported as a failure text.
struct ChildResult {
    bool ran = false;
    std::string output;
};
ChildResult runAsNobody(const std::function<std::string()>& work);

// Runs `work` in a child process under the caller's own ids, the same way.
ChildResult runInChild(const std::function<std::string()>& work);

} // namespace faults
