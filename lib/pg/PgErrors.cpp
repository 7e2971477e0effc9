/*
 * Turns PostgreSQL failures into db::Error values that carry an ErrorKind and a sentence naming
 * the server. resultFailure picks the sentence and kind from the SQLSTATE of an error result.
 * sessionEnded tells which states mean the backend is gone, and connectionLost words such a loss,
 * marking whether a change's outcome is unknown. sqlstateCode packs the five-character state into
 * the int that Error carries.
 */
#include "PgErrors.h"

#include "Text.h"

#include <cstring>

namespace db::pg {

namespace {

// libpq's messages end in a line feed; ours are sentences.
std::string trimmed(const char* text)
{
    // Trailing line feeds, spaces and full stops are all removed, so "timeout expired.\n" becomes
    // "timeout expired" and fits inside the parentheses of a sentence. A null text gives an empty
    // string.
    std::string words = text ? text : "";
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    return words;
}

bool is(const char* state, const char* expected)
{
    // Both strings must be non-null; callers only pass a state already checked.
    return std::strcmp(state, expected) == 0;
}

} // namespace

int sqlstateCode(const char* sqlstate)
{
    // Six bits a character, as the server packs them.
    int code = 0;
    // At most five characters are read, and a null or shorter state stops early. For example,
    // "40001" packs as 4 + (1 << 24) = 16777220.
    for (int i = 0; i < 5 && sqlstate && sqlstate[i]; ++i)
        code |= ((sqlstate[i] - '0') & 0x3F) << (6 * i);
    return code;
}

Error resultFailure(const PGresult* result, const std::string& server, bool change)
{
    // A null result, or one without a SQLSTATE, gives the general sentence with no kind.
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string words =
        trimmed(result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    const std::string where = "the server " + quoted(server);
    const std::string notSaved = change ? ", so nothing was saved" : "";
    if (!state)
        return Error("The statement failed on " + where + notSaved + " (" + words + ")");
    const int code = sqlstateCode(state);
    // 57014 is query_canceled. The sentence leaves out the server's words, since the stop was
    // asked for.
    if (is(state, "57014"))
        return Error(change ? "The change was stopped on " + where +
                                  " as asked, so nothing was "
                                  "saved"
                            : "The listing was stopped on " + where + " as asked",
                     code, ErrorKind::Cancelled);
    // 55P03 is lock_not_available, which a lock_timeout raises.
    if (is(state, "55P03"))
        return Error("What the statement needs on " + where + " is in use at another desk" +
                         notSaved + ". Wait a moment and try again (" + words + ")",
                     code, ErrorKind::Busy);
    // 40001 is a serialization failure and 40P01 a deadlock, and the statement can simply be run
    // again.
    if (is(state, "40001") || is(state, "40P01"))
        return Error("The statement met another desk's change at the same time on " + where +
                         notSaved + ". Try again (" + words + ")",
                     code, ErrorKind::Retry);
    if (is(state, "42501"))
        return Error("Your role on " + where + " may not do this" + notSaved +
                         ". Ask the server's administrator for the right (" + words + ")",
                     code, ErrorKind::ReadOnly);
    if (is(state, "25006"))
        return Error("The data on " + where + " is read-only" + notSaved + " (" + words + ")", code,
                     ErrorKind::ReadOnly);
    if (is(state, "53200"))
        return Error("The server " + quoted(server) + " ran out of memory" + notSaved + " (" +
                         words + ")",
                     code, ErrorKind::OutOfMemory);
    if (is(state, "53100"))
        return Error("The disk of " + where + " is full" + notSaved + " (" + words + ")", code);
    // Class 0A is "feature not supported", matched by its first two characters.
    if (state[0] == '0' && state[1] == 'A')
        return Error("The server " + quoted(server) + " does not support this statement (" + words +
                         ")",
                     code, ErrorKind::Refused);
    // Any other state keeps only the server's words and its packed code.
    return Error(words, code);
}

bool sessionEnded(const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // Class 08 covers connection exceptions and 57P covers shutdowns and terminated backends. Both
    // are treated as a lost connection rather than a statement error.
    return state && ((state[0] == '5' && state[1] == '7' && state[2] == 'P') ||
                     (state[0] == '0' && state[1] == '8'));
}

Error connectionLost(PGconn* conn, const std::string& server, bool outcomeUnknown)
{
    const std::string words = trimmed(conn ? PQerrorMessage(conn) : nullptr);
    // OutcomeUnknown tells the caller to check by a listing; otherwise the loss is an Other error
    // and the command may be repeated.
    if (outcomeUnknown)
        return Error("The connection to the server " + quoted(server) +
                         " was lost while the change was being saved, so the change may or may "
                         "not have been saved. Run a listing to see whether it is there (" +
                         words + ")",
                     0, ErrorKind::OutcomeUnknown);
    return Error("The connection to the server " + quoted(server) +
                     " was lost. Run the command again (" + words + ")",
                 0, ErrorKind::Other);
}

} // namespace db::pg
