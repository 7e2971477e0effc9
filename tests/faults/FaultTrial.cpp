/*
 * Runs one command under one injected fault and checks the file and the user's message against a
 * fault-free run. expectedStates gives the table before and after the command. trial repeats the
 * command on a fresh baseline copy with the fault armed only around run. It tallies an open
 * transaction, a failed follow-up, a damaged or torn file, a lost change, and an untrue or unclear
 * message. A trial whose fault was never hit counts nothing.
 */
#include "FaultTrial.h"

#include "DbError.h"
#include "EngineConnection.h"
#include "OutOfMemory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace faults {

// Needs the command to succeed without faults, as its exceptions reach the caller. The file is
// removed at the end so each trial starts from the baseline.
Expected expectedStates(const Command& command, const std::string& path)
{
    writeFile(path, baselineBytes());
    Expected e;
    e.before = tableState(path);
    {
        Session session(path);
        if (command.prepare)
            command.prepare(session);
        command.run(session);
        abandon(session);
    }
    e.after = tableState(path);
    removeDataFile(path);
    return e;
}

bool trial(const Command& command, const Injection& injection, const Expected& expected,
           const std::string& path, Tally& tally)
{
    writeFile(path, baselineBytes());
    bool succeeded = false;
    bool hit = false;
    std::string message;
    bool followedUp = false;
    {
        Session session(path);
        // Prepare runs before arming, so the fault can only land in the step whose outcome the
        // user is told.
        if (command.prepare)
            command.prepare(session);
        std::exception_ptr failure;
        injection.arm();
        // Only std::exception is caught, and it is kept uninspected until disarm.
        try {
            command.run(session);
            succeeded = true;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        hit = injection.disarm();
        // What the window's error display shows, made once memory is back.
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                message = db::messageOf(e);
            }
        }
        // A fault that was never hit leaves nothing to judge, so the file goes and the trial is
        // not counted.
        if (!hit) {
            abandon(session);
            removeDataFile(path);
            return false;
        }
        // Checked before abandon, which ends the pending edit.
        if (session.connection.Connected() && session.connection.engine()->inTransaction()) {
            ++tally.leftOpen;
            ADD_FAILURE() << command.name << ", " << injection.name
                          << ": the failure left a transaction open";
        }
        abandon(session);
        // The fault is gone: the next change must be saved.
        try {
            // A db::Error here counts as stuck; any other exception leaves trial.
            followUpChange(session);
            followedUp = true;
        } catch (const db::Error& e) {
            ++tally.stuck;
            ADD_FAILURE() << command.name << ", " << injection.name
                          << ": the follow-up change failed: " << e.what();
        }
    }
    // These checks run after the session has closed, on the file as a reopen sees it.
    ++tally.trials;
    const std::string check = integrity(path);
    const std::string state = tableState(path);
    const std::string where = std::string(command.name) + ", " + injection.name;
    if (check != "ok") {
        ++tally.corrupt;
        ADD_FAILURE() << where << ": integrity_check says " << check;
    }
    if (state != expected.before && state != expected.after) {
        ++tally.torn;
        ADD_FAILURE() << where << ": the table is neither as before nor as after:\n" << state;
    }
    if (succeeded && state != expected.after) {
        ++tally.lost;
        ADD_FAILURE() << where << ": reported saved, but the change is not in the file";
    }
    if (followedUp && !hasFollowUp(path)) {
        ++tally.silent;
        ADD_FAILURE() << where
                      << ": the follow-up change was reported saved and is not in the file";
    }
    // Only a message containing that phrase is held to it, and the file must then equal the before
    // state.
    if (!succeeded && message.find("nothing was saved") != std::string::npos &&
        state != expected.before) {
        ++tally.untrue;
        ADD_FAILURE() << where
                      << ": said nothing was saved, but the change is in the file: " << message;
    }
    if (!succeeded && !namesTheFailure(message)) {
        ++tally.unclear;
        ADD_FAILURE() << where << ": the message does not say what went wrong: " << message;
    }
    removeDataFile(path);
    return true;
}

} // namespace faults
