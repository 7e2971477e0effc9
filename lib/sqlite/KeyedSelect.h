#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// `sql` with `keyTerms` put first in its select list, so that each row brings
// its table's key along; nullopt when its rows need not be one table row each
// (DISTINCT, GROUP BY, HAVING, a compound, an aggregate outside parentheses)
// or it is no plain SELECT.  What the text does not show (a join's columns,
// which table a name means) the engine's description of the result tells.
std::optional<std::string> keyedSelect(std::string_view sql,
                                       const std::vector<std::string>& keyTerms);

} // namespace db
