#pragma once

#include <functional>
#include <string>

namespace faults {

// The kinds of I/O call the shim counts and can fail.
enum class IoCall { Read, Write, Sync, Truncate, Delete };
constexpr int IoCallKinds = 5;
const char* ioCallName(IoCall call);

// A test-only SQLite VFS wrapped around the default one and made the default
// itself, so that the program's own connections go through it.  Disarmed it
// only counts; armed it fails the nth call of one kind, once (transient) or
// from then on (persistent).  It can also cut the power: from a chosen call on
// nothing reaches the disk, and every write, file creation and removal not yet
// synced is undone.
class FaultVfs {
public:
    // Registers the shim as the default VFS; safe to call more than once.
    static void install();

    struct Fault {
        IoCall call = IoCall::Write;
        int nth = 1;
        bool persistent = false;
        // The answer of a failed call; 0 means the I/O error of its kind.
        int code = 0;
        // The call does its work and then reports the failure.
        bool afterwards = false;
    };
    static void arm(const Fault& fault);
    static void disarm();
    // Whether the armed fault has failed a call since it was armed.
    static bool hit();

    // Calls of every kind since the last reset.
    static void resetCounts();
    static int calls();
    static int calls(IoCall call);

    // Called before each counted call, with the running count of all calls;
    // a crash test kills the process from here.
    static void setHook(std::function<void(int count, IoCall call)> hook);

    // Power loss: while recording, every write and truncation not yet synced
    // is remembered, and so is every file made or removed until its folder is
    // synced (by a removal that asks for it, or the first sync of a journal).
    // cutPowerAt(n) makes the nth call and every later one fail without
    // touching the disk; undoUnsynced() then restores the files as a disk that
    // lost its cache would hold them.
    static void recordUnsynced(bool on);
    static void cutPowerAt(int nthCall);
    static bool powerCut();
    static void undoUnsynced();
};

// Sets up the shim for a whole test program and removes every fault between tests.
class FaultVfsScope {
public:
    FaultVfsScope();
    ~FaultVfsScope();
    FaultVfsScope(const FaultVfsScope&) = delete;
    FaultVfsScope& operator=(const FaultVfsScope&) = delete;
};

} // namespace faults
