#pragma once

#include "ConnectionFailure.h"
#include "PgHandles.h"

#include <string>

namespace linker {

using db::pg::oneLine;

// Connects as a link would, within the same timeout, with the server's
// notices kept off the terminal.  Throws db::Error with connectionFailure().
db::pg::PgConnHandle connectTo(const std::string& conninfo, const std::string& server);

// Keeps the server's notices ("extension ... already exists") off the terminal.
void silenceNotices(PGconn* conn);

// Why the server refused to make the products table, in one sentence saying
// what to do, from its error result; empty when it is no refusal of rights.
std::string schemaRefusal(PGconn* conn, const PGresult* failed);

} // namespace linker
