/*
 * Turns libpq's text about a failed connection into one sentence that says what to do. oneLine
 * first folds the text onto one line. connectionFailure then tests it for known phrases in a fixed
 * order, and the first match picks the sentence. libpq's own words always follow in parentheses,
 * so nothing the library said is lost, even in the fallback.
 */
#include "ConnectionFailure.h"

#include "Text.h"

#include <string_view>

namespace db::pg {

namespace {

// A plain, case-sensitive substring test. The phrases below must match libpq's spelling exactly,
// "Connection refused" included.
bool says(const std::string& words, std::string_view what)
{
    return words.find(what) != std::string::npos;
}

} // namespace

std::string oneLine(const std::string& words)
{
    std::string line;
    for (const char c : words) {
        // Each run of blanks becomes one space, and blanks at the start are dropped. For example,
        // "\n  could not\r\n\tconnect" becomes "could not connect".
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space && (line.empty() || line.back() == ' '))
            continue;
        line += space ? ' ' : c;
    }
    // The loop leaves at most one trailing space, from the blanks at the very end; this removes
    // it.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string connectionFailure(const std::string& server, const std::string& user,
                              const std::string& libpqWords)
{
    // Matching is done on the folded text, so a phrase that libpq broke across lines still
    // matches.
    const std::string words = oneLine(libpqWords);
    const std::string at = "The server " + quoted(server);
    // With no user known, the sentences speak of "this role" rather than quoting an empty name.
    const std::string role = user.empty() ? std::string("this role") : "the role " + quoted(user);
    std::string sentence;
    // Order decides when several phrases appear. For example, a text holding both "does not exist"
    // and "database" gets the database sentence even if it also says "role", and a pg_hba.conf
    // refusal is named before any network phrase is tried.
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
        sentence = "The name of the server " + quoted(server) +
                   " does not resolve to an address from here. Check the name (host=) and this "
                   "machine's name service, and try again";
    else if (says(words, "timeout expired") || says(words, "no answer within") ||
             says(words, "Connection refused") || says(words, "No such file or directory") ||
             says(words, "No route to host") || says(words, "Network is unreachable"))
        sentence = at + " does not answer. Check that it runs, that it listens where the "
                        "connection says (host= and port=, listen_addresses on the server), "
                        "and that no firewall is in the way";
    else if (says(words, "does not exist") && says(words, "database"))
        sentence = at + " holds no such database. Check dbname= in the connection, or have the "
                        "server's administrator make it";
    else if (says(words, "does not exist") && says(words, "role"))
        sentence = at + " knows no role " + quoted(user) +
                   ". Check user= in the connection, or have the server's administrator make it";
    else
        sentence = "Cannot connect to the server " + quoted(server);
    // The fallback sentence also carries libpq's words, so an unmatched failure still shows its
    // cause.
    return sentence + " (" + words + ")";
}

} // namespace db::pg
