/*
 * Rewrites ":name" markers as "?" in one pass, collecting their names in order and tracking a
 * single quoted flag.
 */
#include "ParameterMarkers.h"

namespace db {

namespace {

bool isQuote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

bool endsName(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ';';
}

} // namespace

MarkedStatement replaceParameterMarkers(std::string_view text)
{
    MarkedStatement result;
    result.sql.reserve(text.size());
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isQuote(c)) {
            // Any of the three quote characters toggles the flag, so a quote of one kind can close
            // a span opened by another.
            quoted = !quoted;
            result.sql += c;
            ++i;
        } else if (c != ':' || quoted) {
            result.sql += c;
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == ':') {
            result.sql += ':';
            i += 2;
        } else {
            size_t end = i + 1;
            while (end < text.size() && !endsName(text[end]))
                ++end;
            // For "id = :id)" the name is "id" and the text becomes "id = ?)". A lone trailing ":"
            // records an empty name.
            result.names.emplace_back(text.substr(i + 1, end - i - 1));
            result.sql += '?';
            i = end;
        }
    }
    return result;
}

} // namespace db
