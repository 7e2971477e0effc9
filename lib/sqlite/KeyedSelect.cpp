/*
 * Rewrites a SELECT so that its select list starts with the given key terms, or refuses it. It
 * scans the text once, stepping over quoted names, strings and comments and keeping count of
 * parenthesis depth, and checks only the words outside any parentheses. The first word decides
 * whether the text qualifies, and later top-level words can still rule it out.
 */
#include "KeyedSelect.h"

#include "Text.h"

#include <array>
#include <cctype>

namespace db {

namespace {

// Bytes of 0x80 and above count as word characters, so a UTF-8 name is read as one word.
bool wordCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Words outside parentheses after which a result row may stand for several
// table rows, or for none.
constexpr std::array<std::string_view, 8> GroupingWords{"DISTINCT",  "GROUP",  "HAVING", "UNION",
                                                        "INTERSECT", "EXCEPT", "WINDOW", "VALUES"};
// These count only when a '(' follows, so a column that is merely named count is accepted.
constexpr std::array<std::string_view, 10> Aggregates{"count",
                                                      "sum",
                                                      "total",
                                                      "avg",
                                                      "min",
                                                      "max",
                                                      "group_concat",
                                                      "string_agg",
                                                      "json_group_array",
                                                      "json_group_object"};

// Words are compared with equalNoCase, so select, Select and SELECT all match.
template <size_t N> bool among(std::string_view word, const std::array<std::string_view, N>& words)
{
    for (std::string_view w : words)
        if (equalNoCase(word, w))
            return true;
    return false;
}

// The position after a quoted text or comment starting at `p`, or `p` when none starts there.
size_t skipQuoted(std::string_view sql, size_t p)
{
    const char c = sql[p];
    // Single, double and back quotes and square brackets all open a quoted text; a bracketed name
    // has no doubled-close escape.
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
        const char close = c == '[' ? ']' : c;
        size_t end = sql.find(close, p + 1);
        // A doubled quote inside stands for itself.
        while (end != std::string_view::npos && close != ']' && end + 1 < sql.size() &&
               sql[end + 1] == close)
            end = sql.find(close, end + 2);
        // An unclosed quote or comment runs to the end of the text, so nothing after it is read as
        // a word.
        return end == std::string_view::npos ? sql.size() : end + 1;
    }
    if (sql.substr(p, 2) == "--") {
        const size_t end = sql.find('\n', p);
        return end == std::string_view::npos ? sql.size() : end + 1;
    }
    if (sql.substr(p, 2) == "/*") {
        const size_t end = sql.find("*/", p + 2);
        return end == std::string_view::npos ? sql.size() : end + 2;
    }
    return p;
}

} // namespace

std::optional<std::string> keyedSelect(std::string_view sql,
                                       const std::vector<std::string>& keyTerms)
{
    // With no key terms there is nothing to put in front, so no rewrite is offered.
    if (keyTerms.empty())
        return std::nullopt;
    size_t selectEnd = std::string_view::npos;
    int depth = 0;
    size_t p = 0;
    while (p < sql.size()) {
        const size_t after = skipQuoted(sql, p);
        if (after != p) {
            p = after;
            continue;
        }
        const char c = sql[p];
        if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            ++p;
            continue;
        }
        // A number such as 1.5e3 or 0x1F is skipped whole, so its letters are never taken for a
        // word.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (p < sql.size() && (wordCharacter(sql[p]) || sql[p] == '.'))
                ++p;
            continue;
        }
        if (!wordCharacter(c)) {
            ++p;
            continue;
        }
        const size_t start = p;
        while (p < sql.size() && wordCharacter(sql[p]))
            ++p;
        const std::string_view word = sql.substr(start, p - start);
        if (selectEnd == std::string_view::npos) {
            // The first word: a plain SELECT, not inside parentheses.
            if (depth != 0 || !equalNoCase(word, "SELECT"))
                return std::nullopt;
            selectEnd = p;
            continue;
        }
        // Subqueries and function arguments are ignored, so SELECT (SELECT count(*) FROM u) FROM t
        // is still accepted.
        if (depth != 0)
            continue;
        if (among(word, GroupingWords))
            return std::nullopt;
        // Spaces between the name and its parenthesis are skipped, so max (a) is refused like
        // max(a).
        size_t next = p;
        while (next < sql.size() && std::isspace(static_cast<unsigned char>(sql[next])))
            ++next;
        if (next < sql.size() && sql[next] == '(' && among(word, Aggregates))
            return std::nullopt;
    }
    if (selectEnd == std::string_view::npos)
        return std::nullopt;
    // For "SELECT a FROM t" with terms {rowid}, this gives "SELECT" + " rowid," + " a FROM t",
    // which is "SELECT rowid, a FROM t".
    std::string keyed(sql.substr(0, selectEnd));
    for (const std::string& term : keyTerms)
        keyed += " " + term + ",";
    keyed += sql.substr(selectEnd);
    return keyed;
}

} // namespace db
