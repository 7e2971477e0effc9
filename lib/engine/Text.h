#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace db {

// A path or name as messages show it: in double quotation marks.
inline std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// `text` between two `quote` characters, each one inside doubled, as SQL
// writes a quoted identifier ('"') and a string literal ('\'').
inline std::string quotedWith(std::string_view text, char quote)
{
    std::string quoted(1, quote);
    for (char c : text) {
        quoted += c;
        if (c == quote)
            quoted += quote;
    }
    return quoted + quote;
}

// A name as SQL quotes an identifier: in double quotation marks, each one
// inside doubled ("a""b").  Both engines read it so.
inline std::string quotedIdentifier(std::string_view name)
{
    return quotedWith(name, '"');
}

// Equal but for the letter case of ASCII letters, as SQL names and connection string keys compare.
inline bool equalNoCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace db
