/*
 * Checks a link's connection string, letting libpq parse it in either form. requireNoPassword
 * rejects any string that sets a password. tlsWarning advises on unverified TLS. It reads the
 * options of a live connection when one is given, or else the string's own, and merges host with
 * hostaddr position by position to find the hosts reached over TCP.
 */
#include "LinkConnection.h"

#include "DbError.h"
#include "PgHandles.h"

#include <string_view>
#include <vector>

namespace db::pg {

namespace {

// Any string libpq cannot parse becomes an Error, with libpq's message and its trailing line feeds
// removed. A parse that fails without a message is reported as running out of memory.
PgConninfo parsed(const std::string& conninfo)
{
    char* error = nullptr;
    PgConninfo options(PQconninfoParse(conninfo.c_str(), &error));
    if (!options) {
        std::string words = error ? error : "out of memory";
        PQfreemem(error);
        while (!words.empty() && words.back() == '\n')
            words.pop_back();
        throw Error("The connection is not one libpq reads: give key=value pairs (host=... "
                    "dbname=...) or a postgresql:// address (" +
                    words + ")");
    }
    return options;
}

// PQconninfoParse lists every option it knows and ends with a null keyword. A null result here
// means the option was not given, or is not a known option.
const char* value(const PQconninfoOption* options, std::string_view key)
{
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (key == o->keyword)
            return o->val;
    return nullptr;
}

// Splits on commas and keeps empty parts, so positions stay aligned between lists. For example,
// "a,,b" gives {"a","","b"}, "a," gives {"a",""}, and a null or empty list gives {}.
std::vector<std::string> split(const char* list)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = list ? list : ""; *c; ++c) {
        if (*c == ',') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *c;
        }
    }
    // This pushes the part after the last comma, even an empty one. Without the check, an empty
    // list would yield one empty host.
    if (list && *list)
        parts.push_back(part);
    return parts;
}

} // namespace

void requireNoPassword(const std::string& conninfo)
{
    const PgConninfo options = parsed(conninfo);
    // Any value set for password is refused; the message says where credentials belong instead.
    if (value(options.get(), "password"))
        throw Error(PasswordRefusal, 0, ErrorKind::Refused);
}

std::string tlsWarning(const std::string& conninfo, const PGconn* connected)
{
    const PgConninfo own = parsed(conninfo);
    // Whoever set sslmode in the link chose it: only a default is advised on.
    if (value(own.get(), "sslmode"))
        return {};
    // What the connection used, service file and PGHOST included.
    const PgConninfo used(connected ? PQconninfo(const_cast<PGconn*>(connected)) : nullptr);
    // When no connection is given, or libpq cannot report its options, the string's own options
    // are read.
    const PQconninfoOption* options = used ? used.get() : own.get();
    const char* mode = value(options, "sslmode");
    if (mode && std::string_view(mode) == "verify-full")
        return {};
    std::vector<std::string> hosts = split(value(options, "host"));
    const std::vector<std::string> addresses = split(value(options, "hostaddr"));
    // A numeric address is used instead of the name at the same place.
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i < hosts.size()) {
            if (!addresses[i].empty())
                hosts[i] = addresses[i];
        } else {
            hosts.push_back(addresses[i]);
        }
    }
    std::string overTcp;
    for (const std::string& host : hosts) {
        // Without a host, or with a folder, libpq uses a local socket; the
        // machine itself is no network either.
        if (host.empty() || host[0] == '/' || host[0] == '@' || host == "localhost" ||
            host == "::1" || host.starts_with("127."))
            continue;
        overTcp += (overTcp.empty() ? "" : ", ") + host;
    }
    if (overTcp.empty())
        return {};
    return "The connection reaches " + overTcp +
           " over the network without asking for a verified TLS connection, so the data and "
           "the login could be read or changed on the way. Add sslmode=verify-full (with the "
           "server's certificate authority in ~/.postgresql/root.crt) to the connection";
}

} // namespace db::pg
