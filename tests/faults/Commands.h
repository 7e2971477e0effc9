#pragma once

#include "TADOConnection.h"
#include "TADOQuery.h"

#include <functional>
#include <string>
#include <vector>

namespace faults {

// The program's connection and shared query on one data file, opened the way
// the window's activation opens them.
struct Session {
    explicit Session(const std::string& path);
    db::TADOConnection connection;
    db::TADOQuery query{connection};
};

// A data-changing step as the window runs it: the window's own statements of
// the commands 13 to 16 with its prompts' default answers, or one grid post.
// `prepare` runs before the faults are armed (for a post: the listing and the
// edit), `run` is the step itself, whose return is what the user is told.
struct Command {
    const char* name;
    std::function<void(Session&)> prepare;
    std::function<void(Session&)> run;
};
const std::vector<Command>& changingCommands();
// The change made afterwards to see that the connection still saves.
void followUpChange(Session& session);
// Whether the follow-up change is in the file.
bool hasFollowUp(const std::string& path);
// Ends what a failed step left pending in the session (an edited grid row).
void abandon(Session& session) noexcept;

// Rows of the table, byte-exact, the follow-up's row left out.
std::string tableState(const std::string& path);
// "ok" when the file is intact.
std::string integrity(const std::string& path);

// The file every trial starts from, kept as bytes: a few thousand rows.
std::string baselineBytes();
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Removes the file and any journal beside it.
void removeDataFile(const std::string& path);

// Whether a message says which class of failure happened.
bool namesTheFailure(const std::string& message);

} // namespace faults
