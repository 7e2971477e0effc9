#pragma once

#include <libpq-fe.h>
#include <string>

namespace db::pg {

// What a link's connection string may hold.  Either form libpq reads
// (key=value pairs, or a postgresql:// URI) is parsed by libpq itself.

// Throws db::Error when `conninfo` is not a connection string, or when it holds
// a password: a link is a file that anyone who may read the data reads, so the
// message says where credentials belong instead.
void requireNoPassword(const std::string& conninfo);

// Advice on TLS: empty when the connection string sets sslmode itself (its
// writer chose), when the connection asks for a verified TLS connection
// (sslmode=verify-full), or when every host is this machine (a local socket,
// localhost, 127.x.x.x, ::1); otherwise a warning naming the hosts reached
// over TCP without it.  `connected`, when given, is a connection made with
// `conninfo`, whose hosts are read instead: those a service file or PGHOST named.
std::string tlsWarning(const std::string& conninfo, const PGconn* connected = nullptr);

constexpr const char* PasswordRefusal =
    "The connection holds a password, and a link never keeps one: anyone who may read the data "
    "file could read it. Keep the password in libpq's password file (~/.pgpass, or the file "
    "that passfile= names) or in a service file (~/.pg_service.conf, then connect with "
    "service=NAME), or log in with a client certificate (sslcert= and sslkey=), and give the "
    "connection without it";

} // namespace db::pg
