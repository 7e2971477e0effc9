#include "ServerConnection.h"

#include "DbError.h"
#include "PgSession.h"
#include "Text.h"

#include <cstdlib>
#include <string_view>

namespace linker {

using db::quoted;

namespace {

bool says(const std::string& words, std::string_view what)
{
    return words.find(what) != std::string::npos;
}

void ignoreNotice(void*, const char*) {}

} // namespace

std::string oneLine(const std::string& words)
{
    std::string line;
    for (const char c : words) {
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space && (line.empty() || line.back() == ' '))
            continue;
        line += space ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string connectionFailure(const std::string& server, const std::string& user,
                              const std::string& libpqWords)
{
    const std::string words = oneLine(libpqWords);
    const std::string at = "The server " + quoted(server);
    const std::string role = user.empty() ? std::string("this role") : "the role " + quoted(user);
    std::string sentence;
    if (says(words, "password authentication failed"))
        sentence = at + " refused the password of " + role +
                   ". Correct it in the password file (~/.pgpass, or the file PGPASSFILE names) "
                   "and try again";
    else if (says(words, "no password supplied"))
        sentence = at + " asks for a password of " + role +
                   ", and none was found for it. Put a line HOST:PORT:DATABASE:USER:PASSWORD in "
                   "~/.pgpass (mode 0600), or in the file PGPASSFILE names, and try again";
    else if (says(words, "pg_hba.conf"))
        sentence = at + " does not let " + role +
                   " in from here: its access rules (pg_hba.conf) have no line that allows it. "
                   "Have its administrator add one and reload the server";
    else if (says(words, "could not translate host name"))
        sentence = "The server's name in the connection does not resolve to an address from "
                   "here. Check the name (host=) and this machine's name service, and try again";
    else if (says(words, "timeout expired") || says(words, "no answer within") ||
             says(words, "Connection refused") || says(words, "No such file or directory") ||
             says(words, "No route to host") || says(words, "Network is unreachable"))
        sentence = at + " does not answer. Check that it runs, that it listens where the "
                        "connection says (host= and port=, listen_addresses on the server), "
                        "and that no firewall is in the way";
    else if (says(words, "does not exist") && says(words, "database"))
        sentence = at + " holds no such database. Check dbname= in the connection, or make the "
                        "database as the README shows";
    else if (says(words, "does not exist") && says(words, "role"))
        sentence = at + " knows no role " + quoted(user) +
                   ". Check user= in the connection, or make the role as the README shows";
    else
        sentence = "Cannot connect to the server " + quoted(server);
    return sentence + " (" + words + ")";
}

void silenceNotices(PGconn* conn)
{
    PQsetNoticeProcessor(conn, &ignoreNotice, nullptr);
}

db::pg::PgConnHandle connectTo(const std::string& conninfo, const std::string& server)
{
    const std::string seconds = std::to_string(db::pg::PgSession::ConnectTimeout.count());
    // A timeout of the connection's own wins, its keys coming later.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {seconds.c_str(), "computerdb-link", conninfo.c_str(), nullptr};
    db::pg::PgConnHandle conn(PQconnectdbParams(keys, values, 1));
    if (!conn)
        throw db::Error("Not enough memory to connect to the server " + quoted(server));
    silenceNotices(conn.get());
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const char* user = PQuser(conn.get());
        throw db::Error(connectionFailure(server, user ? user : "", PQerrorMessage(conn.get())));
    }
    return conn;
}

std::string schemaRefusal(PGconn* conn, const PGresult* failed)
{
    const char* state = PQresultErrorField(failed, PG_DIAG_SQLSTATE);
    if (!state || std::string_view(state) != "42501")
        return {};
    const std::string words = oneLine(PQresultErrorMessage(failed));
    const std::string role = quoted(PQuser(conn));
    const std::string database = PQdb(conn);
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
    return {};
}

} // namespace linker
