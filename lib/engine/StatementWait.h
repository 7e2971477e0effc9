#pragma once

#include <chrono>
#include <string>

namespace db {

// Why a statement has not finished yet.
enum class WaitCause {
    OtherProgram,  // another program holds the data file
    LongStatement, // it is still working on the data file
    OtherDesk,     // another desk holds a row it needs on the server
    ServerWorking  // the server is still working on it, or still being reached
};

// What an engine does while one of its statements waits or runs long: the
// window's layer shows it and keeps the window alive.  One object answers for
// every wait of a connection; the engine asks it where statements are stepped.
// The connection must not be used from inside keepWaiting.
class StatementWait {
public:
    // Waits shorter than this are not worth showing.
    static constexpr std::chrono::milliseconds ShowAfter{500};

    virtual ~StatementWait() = default;
    // Called again and again while the wait lasts, once `waited` has reached
    // ShowAfter; returns within a few tens of milliseconds.  `where` names what
    // is waited for (the data file's path, or the server).  Returns false when
    // the user gives up: the engine then stops the statement, which fails with
    // ErrorKind::Cancelled.  It is called from inside the engine, so a throw
    // goes no further: the engines take it as giving up.
    virtual bool keepWaiting(WaitCause cause, const std::string& where,
                             std::chrono::milliseconds waited) = 0;

    // Called once a change (a command's statement, a grid post) has ended
    // after keepWaiting was called during it, before anything is said of it.
    // Takes in first what the user did that no keepWaiting has seen (a Cancel
    // given while the engine was finishing, when it asks nothing), then ends
    // the wait; returns true when such a Cancel was given.
    virtual bool changeEnded() { return false; }
    // Tells the user that the change just ended was saved although Cancel was
    // given: it came too late to stop it.  `sentence` says so.
    virtual void cancelCameTooLate(const std::string& sentence) { (void)sentence; }
};

} // namespace db
