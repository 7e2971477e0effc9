#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {

// Looks up a key of an OLE DB style connection string ("Key=Value;Key=Value"),
// without regard to the key's letter case.  Values are taken as written.
std::optional<std::string> connectionStringValue(std::string_view connectionString,
                                                 std::string_view key);

} // namespace db
