#pragma once

// The sixteen commands' cases, for the engine test and the program test alike:
// the same rows on a data file and on the server, each command with its
// prompts' values by parameter name, and what each case must show.

#include "CommandStatements.h"
#include "Value.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pgtest {

// Entries that break careless quoting or matching, on both engines.
constexpr const char* EdgeRows =
    "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES "
    "('EDG001', 'Cab', '', 1, 5, 1, 0), "
    "('EDG002', 'bag', '100% cotton_bag', NULL, 150, 2, 0), "
    "('EDG003', 'Q''\"', 'O''Brien \"quoted\" bag', 2, 199.99, 0, 1), "
    "('EDG004', 'BAT', 'back\\slash cell', 0, 100, 3, 0), "
    "('EDG005', '', NULL, NULL, 200, 0, 0);";

// A statement's values by parameter name, as the window's prompts set them.
using Values = std::vector<std::pair<const char*, std::string>>;

struct Listing {
    std::vector<std::string> columns;
    std::multiset<std::string> rows;
};

// A cell as both engines must agree on it: numbers by value (the server's
// text of a numeric column too), texts byte for byte.
inline std::string cellText(const db::Value& value, bool numericText)
{
    const auto number = [](double n) {
        char text[64];
        std::snprintf(text, sizeof text, "%.10g", n);
        return std::string(text);
    };
    if (db::isNull(value))
        return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return number(static_cast<double>(*i));
    if (const auto* r = std::get_if<double>(&value))
        return number(*r);
    if (const auto* t = std::get_if<std::string>(&value))
        return numericText ? number(std::strtod(t->c_str(), nullptr)) : "'" + *t + "'";
    return "blob";
}

struct ListingCase {
    const char* name;
    const char* statement;
    Values values;
    bool empty = false;         // nothing is listed (on the file, when the server refuses)
    bool serverRefuses = false; // the server cannot read a value as a number
    // The server's names of the columns, where they are not the file's.
    std::vector<std::string> serverColumns = {};
};

// Commands 8 and 9 put the word inside the pattern, as N81Click and N91Click do.
inline const ListingCase ListingCases[] = {
    {"N1", commands::N1, {}},
    {"N2", commands::N2, {}},
    {"N3", commands::N3, {}},
    {"N4", commands::N4, {}},
    {"N5", commands::N5, {}},
    {"N6", commands::N6, {{"CAT", "BAG"}}},
    {"N6OtherLetterCase", commands::N6, {{"CAT", "bag"}}},
    {"N6Empty", commands::N6, {{"CAT", ""}}},
    {"N6Quotes", commands::N6, {{"CAT", "Q'\""}}},
    {"N7", commands::N7, {{"A", "100"}, {"B", "200"}}},
    // Only BETWEEN with its bounds reversed finds nothing, on both.
    {"N7Reversed", commands::N7, {{"A", "200"}, {"B", "100"}}, true},
    {"N7Decimals", commands::N7, {{"A", "100.5"}, {"B", "199.99"}}},
    // An empty bound is no number on either: the file lists nothing, the server refuses.
    {"N7Empty", commands::N7, {{"A", ""}, {"B", ""}}, true, true},
    {"N8", commands::Search, {{"PATTERN", "%e%"}}},
    {"N8Empty", commands::Search, {{"PATTERN", "%%"}}},
    {"N8Percent", commands::Search, {{"PATTERN", "%%%"}}},
    {"N8Underscore", commands::Search, {{"PATTERN", "%_%"}}},
    {"N8Backslash", commands::Search, {{"PATTERN", "%\\%"}}},
    {"N8Quote", commands::Search, {{"PATTERN", "%\"%"}}},
    {"N8Apostrophe", commands::Search, {{"PATTERN", "%'%"}}},
    {"N9", commands::Search, {{"PATTERN", "W%"}}},
    {"N9Empty", commands::Search, {{"PATTERN", "%"}}},
    {"N9OtherLetterCase", commands::Search, {{"PATTERN", "o'%"}}},
    // An unnamed column is named by each engine: count(*) on the file, count on the server.
    {"N10", commands::N10, {}, false, false, {"category", "count"}},
    {"N11", commands::N11, {}},
    {"N12", commands::N12, {}},
};

inline std::ostream& operator<<(std::ostream& out, const ListingCase& c)
{
    return out << c.name;
}

// Command 15's values as its prompts offer them, but for those of `instead`.
inline Values product(const Values& instead)
{
    Values values;
    for (const commands::Prompt& p : commands::N15Prompts)
        values.emplace_back(p.parameter, p.defaultText);
    for (const auto& [name, value] : instead)
        for (auto& [parameter, text] : values)
            if (std::string(parameter) == name)
                text = value;
    return values;
}

struct ChangeCase {
    const char* name;
    const char* statement;
    Values values;
    bool refused = false; // by both
};

// Run in this order on one table: the later cases meet what the earlier left.
inline const ChangeCase ChangeCases[] = {
    {"N13", commands::N13, {{"CAT", "BAG"}}},
    {"N13OtherLetterCase", commands::N13, {{"CAT", "bag"}}}, // twice, and in another letter case
    {"N13NoneSuch", commands::N13, {{"CAT", "none such"}}},
    {"N13Quotes", commands::N13, {{"CAT", "Q'\""}}},
    {"N13Empty", commands::N13, {{"CAT", ""}}},
    {"N14", commands::N14, {}},
    {"N15", commands::N15, product({})},
    {"N15SameCode", commands::N15, product({}), true},
    {"N15CodeInOtherLetterCase", commands::N15, product({{"code", "IPAD"}, {"item", "x"}}), true},
    {"N15HostileCode", commands::N15, product({{"code", "O'\"\\%_"}})},
    {"N15EmptyPrice", commands::N15, product({{"code", "P1"}, {"price", ""}}), true},
    // Sale is 0 or 1.
    {"N15SaleNotANumber", commands::N15, product({{"code", "P2"}, {"price", "1"}, {"sale", "yes"}}),
     true},
    {"N15SaleTwo", commands::N15, product({{"code", "P3"}, {"price", "1"}, {"sale", "2"}}), true},
    {"N15EmptyWarranty", commands::N15,
     product({{"code", "P4"},
              {"cat", ""},
              {"item", ""},
              {"war", ""},
              {"price", "0.00005"},
              {"stock", "0"},
              {"sale", "1"}}),
     true},
    {"N15EmptyTexts", commands::N15,
     product({{"code", "P5"},
              {"cat", ""},
              {"item", ""},
              {"war", "3"},
              {"price", "0.00005"},
              {"stock", "0"},
              {"sale", "1"}})},
    // The file's REAL column takes only numbers; numeric would keep these.
    {"N15PriceNaN", commands::N15, product({{"code", "P6"}, {"price", "NaN"}}), true},
    {"N15PriceInfinity", commands::N15, product({{"code", "P7"}, {"price", "Infinity"}}), true},
    {"N15PriceMinusInfinity", commands::N15, product({{"code", "P8"}, {"price", "-Infinity"}}),
     true},
    {"N16", commands::N16, {}},
    {"N16Again", commands::N16, {}},
};

// Command 7 with a bound that is no number: the file compares a number with a
// text as smaller and lists nothing; the server cannot read it and says so.
inline const Values NonNumericBounds = {{"A", "abc"}, {"B", "200"}};
constexpr const char* NotANumberRefusal = "invalid input syntax for type numeric";

} // namespace pgtest
