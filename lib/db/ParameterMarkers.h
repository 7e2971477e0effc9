#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {

// A statement text with its ":name" markers replaced by "?", and the names in
// the order of their markers.
struct MarkedStatement {
    std::string sql;
    std::vector<std::string> names;
};

// Scans the text once from start to end.  A double quotation mark, an
// apostrophe or a grave accent switches the quoted state on or off (any of the
// three ends it); inside it a colon is text.  Outside, "::" is one literal colon
// and a single colon starts a marker whose name runs up to the first line feed,
// carriage return, space, ")", "," or ";", or to the end of the text.
MarkedStatement replaceParameterMarkers(std::string_view text);

} // namespace db
