#pragma once

#include "DbError.h"

#include <libpq-fe.h>
#include <string>

namespace db::pg {

// A SQLSTATE ("40001") packed into an int, as db::Error carries an engine's code.
int sqlstateCode(const char* sqlstate);

// The failure a server's error result means, in a sentence naming `server`,
// with the server's own words.  `change` says whether the statement could
// have changed data (so "nothing was saved" is worth saying).
Error resultFailure(const PGresult* result, const std::string& server, bool change);

// True for an error that ends the session: the server shut down, or this
// backend was terminated.  Such a failure is a lost connection.
bool sessionEnded(const PGresult* result);

// The connection was lost while a statement ran.  For a change sent on its own
// (or a COMMIT) the outcome is unknown: it may or may not have been saved.
Error connectionLost(PGconn* conn, const std::string& server, bool outcomeUnknown);

} // namespace db::pg
