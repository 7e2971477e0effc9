#pragma once

#include <chrono>
#include <string>

namespace db {

// What the connection does while it waits for another program's lock on the
// data file: the window's layer shows the wait and keeps the window alive.
// The connection must not be used from inside keepWaiting.
class LockWait {
public:
    virtual ~LockWait() = default;
    // Called again and again while the wait lasts, once `waited` is long enough
    // to be worth showing; should return after a few tens of milliseconds.
    // Returns false when the user gives up waiting.
    virtual bool keepWaiting(const std::string& dataFile, std::chrono::milliseconds waited) = 0;
};

} // namespace db
