/*
 * Finds the value of a key in a semicolon-separated list of Key=Value pairs by walking the pairs
 * from the front and returning the first match.
 */
#include "ConnectionString.h"

#include "Text.h"

#include <cctype>

namespace db {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> connectionStringValue(std::string_view connectionString,
                                                 std::string_view key)
{
    while (!connectionString.empty()) {
        const size_t end = connectionString.find(';');
        const std::string_view pair = connectionString.substr(0, end);
        const size_t equals = pair.find('=');
        // For "Mode = Read;x" and key "mode", the name trims to "Mode" and " Read" is returned
        // with its space kept; a pair without '=' is skipped.
        if (equals != std::string_view::npos && equalNoCase(trimmed(pair.substr(0, equals)), key))
            return std::string(pair.substr(equals + 1));
        // remove_prefix(npos + 1) would wrap to 0, so the last pair has to end the loop here.
        if (end == std::string_view::npos)
            break;
        connectionString.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace db
