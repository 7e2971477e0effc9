// The Access dialect as the server reads it: every statement of the menu, and
// the quoting rules on texts that could break them.

#include "AccessDialect.h"
#include "CommandStatements.h"
#include "ParameterMarkers.h"

#include <gtest/gtest.h>

namespace {

using db::pg::translateAccessSql;

// One menu statement, the exact server text expected for it, the number of $n parameters that text
// uses, and whether the statement changes data.
struct Translation {
    const char* name;
    const char* statement;
    const char* expected;
    int parameters;
    bool changes;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const Translation& t)
{
    return out << t.name;
}

class SixteenStatements : public testing::TestWithParam<Translation> {};

// Each statement goes through the same two steps the program uses. Named markers become plain ?
// first, then the translation numbers them $1, $2 in order and receives the table name already
// quoted.
TEST_P(SixteenStatements, ReachTheServerTranslated)
{
    const Translation& t = GetParam();
    const db::MarkedStatement marked = db::replaceParameterMarkers(t.statement);
    const db::pg::ServerStatement s = translateAccessSql(marked.sql, "\"tblproducts\"");
    EXPECT_EQ(s.sql, t.expected);
    EXPECT_EQ(s.parameterCount, t.parameters);
    EXPECT_EQ(s.changesData, t.changes);
}

// The expected texts show the table name lowercased and double-quoted, ? turned into $n, ESCAPE ''
// added after a LIKE pattern (Search) and AS aliases double-quoted (N11, N12). changes is true
// only for the UPDATE, INSERT and DELETE statements.
const Translation Commands[] = {
    {"N1", commands::N1, R"(SELECT item, price FROM "tblproducts" WHERE price < 100)", 0, false},
    {"N2", commands::N2,
     R"(SELECT item, price FROM "tblproducts" WHERE price between 200 and 2000)", 0, false},
    {"N3", commands::N3, R"(SELECT item FROM "tblproducts" WHERE category = 'Cab')", 0, false},
    {"N4", commands::N4, R"(SELECT item FROM "tblproducts" WHERE warranty is null)", 0, false},
    {"N5", commands::N5,
     R"(SELECT item FROM "tblproducts" WHERE category = 'Cab' or category = 'BAT' or category = 'BAG')",
     0, false},
    {"N6", commands::N6, R"(SELECT item, category FROM "tblproducts" WHERE category = $1)", 1,
     false},
    {"N7", commands::N7, R"(SELECT item, price FROM "tblproducts" WHERE price between $1 and $2)",
     2, false},
    {"Search", commands::Search, R"(SELECT item FROM "tblproducts" WHERE item LIKE $1 ESCAPE '')",
     1, false},
    {"N10", commands::N10, R"(SELECT category,count(*) from "tblproducts" group by category)", 0,
     false},
    {"N11", commands::N11,
     R"(SELECT category,round(avg(price)*100)/100 AS "Average" from "tblproducts" group by category having avg(price) > (select avg(price) from "tblproducts"))",
     0, false},
    {"N12", commands::N12,
     R"(SELECT category, max(price) as "Most expensive item", min(price) as "Least expensive item" from "tblproducts" group by category)",
     0, false},
    {"N13", commands::N13, R"(UPDATE "tblproducts" SET price = price*1.05 WHERE category = $1)", 1,
     true},
    {"N14", commands::N14, R"(UPDATE "tblproducts" SET warranty = 2 WHERE category = 'PRI')", 0,
     true},
    {"N15", commands::N15,
     R"(INSERT INTO "tblproducts" (code,category,item,warranty,price,stock,sale) VALUES($1,$2,$3,$4,$5,$6,$7))",
     7, true},
    {"N16", commands::N16, R"(DELETE FROM "tblproducts" WHERE stock = 0)", 0, true},
};
// Each case is named from its name field, so a failure reads as
// Commands/SixteenStatements.ReachTheServerTranslated/N6. That means every name must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, SixteenStatements, testing::ValuesIn(Commands),
                         [](const auto& test) { return std::string(test.param.name); });

// One dialect rule: an Access text and the exact server text it must become.
struct Rule {
    const char* name;
    const char* access;
    const char* server;
};

class DialectRules : public testing::TestWithParam<Rule> {};

TEST_P(DialectRules, Translate)
{
    // The raw Access text goes straight to the translation with no marker replacement, so the ? in
    // these rules are positional markers written out.
    EXPECT_EQ(translateAccessSql(GetParam().access, "\"tblproducts\"").sql, GetParam().server);
}

// Double-quoted literals become apostrophe literals, with inner apostrophes doubled and doubled
// double quotes unwrapped. Brackets become double-quoted names with inner double quotes doubled. A
// ? inside a literal or comment stays text. ESCAPE '' follows the whole LIKE pattern, which ends
// at a comparison, keyword, comma, closing parenthesis or comment, unless an ESCAPE is already
// present. The table name is matched in any case but only as a whole word, and a bracketed alias
// keeps its case.
const Rule Rules[] = {
    {"ApostropheInDoubleQuotedLiteral", R"(SELECT 1 WHERE a = "it's")",
     R"(SELECT 1 WHERE a = 'it''s')"},
    {"DoubledDoubleQuote", R"(SELECT "say ""hi""")", R"(SELECT 'say "hi"')"},
    {"ApostropheLiteralUnchanged", R"(SELECT 'a "b" ? [c]')", R"(SELECT 'a "b" ? [c]')"},
    {"MarkerInLiteralIsText", R"(SELECT "?" , ?)", R"(SELECT '?' , $1)"},
    {"BracketWithQuote", R"(SELECT x AS [a "b"])", R"(SELECT x AS "a ""b""")"},
    {"AliasKeepsCase", "SELECT x As MixedCase", R"(SELECT x As "MixedCase")"},
    {"LikeLiteral", R"(SELECT 1 WHERE a LIKE "a\%")", R"(SELECT 1 WHERE a LIKE 'a\%' ESCAPE '')"},
    {"LikeWithEscapeKept", "SELECT 1 WHERE a like ? ESCAPE '!'",
     "SELECT 1 WHERE a like $1 ESCAPE '!'"},
    {"NotLikeCall", "SELECT 1 WHERE a NOT LIKE lower(?) AND b = 1",
     "SELECT 1 WHERE a NOT LIKE lower($1) ESCAPE '' AND b = 1"},
    {"LikePatternInParentheses", "SELECT 1 WHERE a LIKE (?)",
     "SELECT 1 WHERE a LIKE ($1) ESCAPE ''"},
    {"LikePatternJoined", "SELECT 1 WHERE a LIKE ? || '%' AND b = 1",
     "SELECT 1 WHERE a LIKE $1 || '%' ESCAPE '' AND b = 1"},
    {"LikePatternOfCallsAndCasts", "SELECT 1 WHERE a LIKE '%'||lower(?) :: text||'%' OR b",
     "SELECT 1 WHERE a LIKE '%'||lower($1) :: text||'%' ESCAPE '' OR b"},
    {"LikePatternOfQualifiedName", "SELECT 1 FROM t WHERE a LIKE t.b || ?",
     "SELECT 1 FROM t WHERE a LIKE t.b || $1 ESCAPE ''"},
    {"LikeInParenthesesAndList", "SELECT a LIKE ?, (b LIKE ?) FROM t",
     "SELECT a LIKE $1 ESCAPE '', (b LIKE $2 ESCAPE '') FROM t"},
    {"LikeBeforeComparisonAndKeyword",
     "SELECT CASE WHEN a LIKE ? = true THEN 1 END FROM t WHERE b LIKE ? ORDER BY a",
     "SELECT CASE WHEN a LIKE $1 ESCAPE '' = true THEN 1 END FROM t WHERE b LIKE $2 ESCAPE '' "
     "ORDER BY a"},
    {"LikeBeforeComment", "SELECT 1 WHERE a LIKE 12 -- x\n",
     "SELECT 1 WHERE a LIKE 12 ESCAPE '' -- x\n"},
    {"JoinedPatternWithEscapeKept", "SELECT 1 WHERE a LIKE ? || '!%' ESCAPE '!'",
     "SELECT 1 WHERE a LIKE $1 || '!%' ESCAPE '!'"},
    {"TableInAnyCase", "select * from TBLPRODUCTS, tblproductsx",
     R"(select * from "tblproducts", tblproductsx)"},
    {"TableInBrackets", "select [tblProducts].item AS [tblProducts] from [TBLPRODUCTS]",
     R"(select "tblproducts".item AS "tblProducts" from "tblproducts")"},
    {"CommentPassesThrough", "SELECT 1 -- \"x\" ?\n, ?", "SELECT 1 -- \"x\" ?\n, $1"},
};
INSTANTIATE_TEST_SUITE_P(Rules, DialectRules, testing::ValuesIn(Rules),
                         [](const auto& test) { return std::string(test.param.name); });

// The name is split at dots outside double quotes: "a.b".c has two parts, "a.b" and c, and each
// part is quoted on its own with its case kept.
TEST(QuotedTableName, SplitsSchemaOutsideQuotes)
{
    EXPECT_EQ(db::pg::quotedTableName("tblproducts"), R"("tblproducts")");
    EXPECT_EQ(db::pg::quotedTableName("shop.Products"), R"("shop"."Products")");
    EXPECT_EQ(db::pg::quotedTableName(R"("a.b".c)"), R"("a.b"."c")");
}

} // namespace
