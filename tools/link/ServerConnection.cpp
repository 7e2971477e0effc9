/*
 * Connection helpers for linking. connectTo opens a libpq connection with the session's timeout
 * and a fallback application name, and throws with connectionFailure's wording when the connection
 * fails. silenceNotices installs a notice processor that drops server notices. schemaRefusal turns
 * a privilege failure while making the products table into advice; it returns empty otherwise,
 * which leaves the caller's generic message in use.
 */
#include "ServerConnection.h"

#include "ConnectionFailure.h"
#include "DbError.h"
#include "PgSession.h"
#include "Text.h"

#include <cstdlib>
#include <string_view>

namespace linker {

using db::quoted;
using db::pg::connectionFailure;
using db::pg::oneLine;

namespace {

// This is a plain substring test on the server's one-line message text.
bool says(const std::string& words, std::string_view what)
{
    return words.find(what) != std::string::npos;
}

void ignoreNotice(void*, const char*) {}

} // namespace

void silenceNotices(PGconn* conn)
{
    PQsetNoticeProcessor(conn, &ignoreNotice, nullptr);
}

db::pg::PgConnHandle connectTo(const std::string& conninfo, const std::string& server)
{
    const std::string seconds = std::to_string(db::pg::PgSession::ConnectTimeout.count());
    // A timeout of the connection's own wins, its keys coming later.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    // With expand_dbname set to 1, libpq expands conninfo, given as dbname, as key=value pairs or
    // a URI. Keys expanded there come after the defaults, so they override them.
    const char* values[] = {seconds.c_str(), "computerdb-link", conninfo.c_str(), nullptr};
    db::pg::PgConnHandle conn(PQconnectdbParams(keys, values, 1));
    // PQconnectdbParams gives null only when it cannot allocate the connection object.
    if (!conn)
        throw db::Error("Not enough memory to connect to the server " + quoted(server));
    silenceNotices(conn.get());
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        // PQuser can give null, which is replaced by "" for the message.
        const char* user = PQuser(conn.get());
        throw db::Error(connectionFailure(server, user ? user : "", PQerrorMessage(conn.get())));
    }
    return conn;
}

std::string schemaRefusal(PGconn* conn, const PGresult* failed)
{
    const char* state = PQresultErrorField(failed, PG_DIAG_SQLSTATE);
    // 42501 is insufficient_privilege. Every other state, or a missing one, yields "", and the
    // caller reports the server's own primary message.
    if (!state || std::string_view(state) != "42501")
        return {};
    const std::string words = oneLine(PQresultErrorMessage(failed));
    const std::string role = quoted(PQuser(conn));
    const std::string database = PQdb(conn);
    // A message that names both an extension and a schema gets the extension advice, because that
    // word is tested first.
    if (says(words, "extension"))
        return "The role " + role + " may not make the extension citext in the database " +
               quoted(database) + ": make the role the database's owner (ALTER DATABASE " +
               database + " OWNER TO " + PQuser(conn) +
               "), or have the owner run CREATE EXTENSION citext there first (" + words + ")";
    if (says(words, "schema"))
        return "The role " + role + " may not make tables in the database " + quoted(database) +
               " (since PostgreSQL 15 only the database's owner may, in the schema public): make "
               "the role the database's owner (ALTER DATABASE " +
               database + " OWNER TO " + PQuser(conn) +
               "), or have the owner run GRANT CREATE ON SCHEMA public TO " + PQuser(conn) + " (" +
               words + ")";
    // This is a privilege failure that names neither an extension nor a schema, so no advice is
    // known for it.
    return {};
}

} // namespace linker
