#pragma once

#include "Commands.h"

#include <functional>
#include <string>

namespace faults {

// What the trials of one loop found.
struct Tally {
    int trials = 0;
    int corrupt = 0;
    int torn = 0;
    int lost = 0;
    int silent = 0;
    int leftOpen = 0;
    int unclear = 0;
    int stuck = 0;
    // Said "nothing was saved", and the file holds the change.
    int untrue = 0;
};

// The table before and after a command run without faults.
struct Expected {
    std::string before;
    std::string after;
};
Expected expectedStates(const Command& command, const std::string& path);

// A fault to inject while a command runs; disarm says whether it was hit.
struct Injection {
    std::string name;
    std::function<void()> arm;
    std::function<bool()> disarm;
};

// One trial on a fresh copy of the baseline file: the command under the
// fault, then the oracle: the file intact, the table as before or as after,
// as after whenever success was reported, no transaction left open, a clear
// message that, where it says nothing was saved, is true of the file, and a
// follow-up change that survives a reopen.  Returns whether the
// fault was hit; a trial that missed it is not counted.
bool trial(const Command& command, const Injection& injection, const Expected& expected,
           const std::string& path, Tally& tally);

} // namespace faults
