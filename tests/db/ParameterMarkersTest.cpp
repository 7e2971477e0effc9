/*
 * Checks db::replaceParameterMarkers against a table of cases. Each case gives the input text, the
 * SQL expected back with every marker turned into '?', and the names in the order they appear. The
 * cases cover the characters that end a name, markers inside quotes left alone, a doubled colon
 * kept as one plain colon, and a bare colon giving an empty name.
 */
#include "ParameterMarkers.h"

#include <gtest/gtest.h>

namespace {

struct MarkerCase {
    const char* text;
    const char* sql;
    std::vector<std::string> names;
};

// Names the case by its text, with line breaks spelled out, in test listings.
void PrintTo(const MarkerCase& c, std::ostream* out)
{
    // Each replacement makes the text one character longer. The loop then steps onto the inserted
    // letter, which is not a line break, so no character is rewritten twice.
    std::string text = c.text;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r')
            text.replace(i, 1, text[i] == '\n' ? "\\n" : "\\r");
    *out << '[' << text << ']';
}

class ParameterMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(ParameterMarkers, ReplacesMarkersAndListsNamesInOrder)
{
    const MarkerCase& c = GetParam();
    const db::MarkedStatement marked = db::replaceParameterMarkers(c.text);
    EXPECT_EQ(marked.sql, c.sql);
    EXPECT_EQ(marked.names, c.names);
}

// "a::b :c" becomes "a:b ?" because a doubled colon yields one literal colon and starts no name. A
// trailing ":" still yields a marker, with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterMarkers,
    ::testing::Values(
        MarkerCase{"SELECT 1", "SELECT 1", {}}, MarkerCase{"x = :CAT", "x = ?", {"CAT"}},
        MarkerCase{"between :A and :B", "between ? and ?", {"A", "B"}},
        MarkerCase{"VALUES(:code,:cat,:item)", "VALUES(?,?,?)", {"code", "cat", "item"}},
        MarkerCase{"a=:x;b", "a=?;b", {"x"}},
        MarkerCase{"a=:x\nb=:y\rc", "a=?\nb=?\rc", {"x", "y"}}, MarkerCase{"f(:x)", "f(?)", {"x"}},
        // Only the six listed characters end a name.
        MarkerCase{"a=:x+1", "a=?", {"x+1"}},
        MarkerCase{"a = \":no\" and b = :yes", "a = \":no\" and b = ?", {"yes"}},
        MarkerCase{"a = ':no' and b = :yes", "a = ':no' and b = ?", {"yes"}},
        MarkerCase{"a = `:no` and b = :yes", "a = `:no` and b = ?", {"yes"}},
        // Any of the three quote characters ends the quoted state.
        MarkerCase{"'it\" :x", "'it\" ?", {"x"}}, MarkerCase{"a::b :c", "a:b ?", {"c"}},
        MarkerCase{"':: stays'", "':: stays'", {}}, MarkerCase{"a = :", "a = ?", {""}},
        MarkerCase{"", "", {}}));

} // namespace
