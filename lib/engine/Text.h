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

// Equal but for the letter case of ASCII letters, as SQL names and connection string keys compare.
inline bool equalNoCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace db
