#pragma once

#include "DbError.h"

#include <exception>
#include <new>
#include <string>

namespace db {

// The program's own allocations fail with std::bad_alloc, whose words tell a
// user nothing; at the edges of the data layer it becomes the same message as
// the engine running out of memory.
constexpr const char* OutOfMemoryMessage =
    "There is not enough memory to complete the operation; nothing was saved";

template <typename Work> decltype(auto) reportingMemory(Work&& work, const char* message)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw Error(message, 0, ErrorKind::OutOfMemory);
    }
}

template <typename Work> decltype(auto) reportingMemory(Work&& work)
{
    return reportingMemory(std::forward<Work>(work), OutOfMemoryMessage);
}

// What the user is told of a failure: its own words, or, for memory that ran
// out outside the data layer, the memory message without a claim about what
// was saved.
inline std::string messageOf(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return "There is not enough memory to complete the operation";
    return error.what();
}

} // namespace db
