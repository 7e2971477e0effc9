#include "AccessDialect.h"

#include "Text.h"

#include <cctype>

namespace db::pg {

namespace {

bool wordStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool wordPart(char c)
{
    return wordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

bool space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One pass over the text, token by token; the few rules that look at the
// next token (AS, LIKE) take it themselves.
class Translator {
public:
    Translator(std::string_view sql, std::string_view table)
        : m_sql(sql)
        , m_table(table)
    {
    }

    ServerStatement run()
    {
        ServerStatement result;
        result.changesData = changesData();
        while (m_pos < m_sql.size())
            token(Role::Plain);
        result.sql = std::move(m_out);
        result.parameterCount = m_parameters;
        return result;
    }

private:
    enum class Role { Plain, Alias };

    bool changesData() const
    {
        size_t p = 0;
        while (p < m_sql.size() && (space(m_sql[p]) || m_sql[p] == '('))
            ++p;
        size_t end = p;
        while (end < m_sql.size() && wordPart(m_sql[end]))
            ++end;
        const std::string_view first = m_sql.substr(p, end - p);
        return !(equalNoCase(first, "SELECT") || equalNoCase(first, "VALUES") ||
                 equalNoCase(first, "TABLE") || equalNoCase(first, "SHOW"));
    }

    void skipSpace()
    {
        while (m_pos < m_sql.size() && space(m_sql[m_pos]))
            m_out += m_sql[m_pos++];
    }

    std::string_view peekWord() const
    {
        size_t p = m_pos;
        while (p < m_sql.size() && space(m_sql[p]))
            ++p;
        size_t end = p;
        while (end < m_sql.size() && wordPart(m_sql[end]))
            ++end;
        return m_sql.substr(p, end - p);
    }

    // Text up to the closing `quote`, a doubled one standing for itself.
    std::string quotedText(char quote)
    {
        std::string text;
        ++m_pos;
        while (m_pos < m_sql.size()) {
            const char c = m_sql[m_pos++];
            if (c == quote) {
                if (m_pos < m_sql.size() && m_sql[m_pos] == quote) {
                    text += quote;
                    ++m_pos;
                    continue;
                }
                return text;
            }
            text += c;
        }
        return text; // unterminated: the server says what is wrong
    }

    void parenthesised()
    {
        int depth = 0;
        do {
            const char c = m_sql[m_pos];
            if (c == '(' || c == ')') {
                depth += c == '(' ? 1 : -1;
                m_out += c;
                ++m_pos;
            } else {
                token(Role::Plain);
            }
        } while (m_pos < m_sql.size() && depth > 0);
    }

    void token(Role role)
    {
        const char c = m_sql[m_pos];
        if (c == '\'') {
            m_out += quotedWith(quotedText('\''), '\'');
        } else if (c == '"') {
            const std::string text = quotedText('"');
            m_out += role == Role::Alias ? quotedIdentifier(text) : quotedWith(text, '\'');
        } else if (c == '[') {
            const size_t close = m_sql.find(']', m_pos);
            const size_t end = close == std::string_view::npos ? m_sql.size() : close;
            const std::string_view name = m_sql.substr(m_pos + 1, end - m_pos - 1);
            // The products table in brackets is the linked one as well; an alias keeps its name.
            m_out += role != Role::Alias && equalNoCase(name, "tblProducts")
                         ? std::string(m_table)
                         : quotedIdentifier(name);
            m_pos = end == m_sql.size() ? end : end + 1;
        } else if (c == '?') {
            m_out += '$';
            m_out += std::to_string(++m_parameters);
            ++m_pos;
        } else if (c == '-' && m_pos + 1 < m_sql.size() && m_sql[m_pos + 1] == '-') {
            const size_t end = m_sql.find('\n', m_pos);
            const size_t stop = end == std::string_view::npos ? m_sql.size() : end;
            m_out += m_sql.substr(m_pos, stop - m_pos);
            m_pos = stop;
        } else if (wordStart(c)) {
            word(role);
        } else {
            m_out += c;
            ++m_pos;
        }
    }

    // One operand: a name or a call, a number, a group in parentheses, or a
    // single token (a literal, a marker).
    void operand()
    {
        if (m_pos >= m_sql.size())
            return;
        const char c = m_sql[m_pos];
        if (c == '(') {
            parenthesised();
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (m_pos < m_sql.size() && (wordPart(m_sql[m_pos]) || m_sql[m_pos] == '.'))
                m_out += m_sql[m_pos++];
        } else if (wordStart(c)) {
            word(Role::Plain);
            size_t p = m_pos;
            while (p < m_sql.size() && space(m_sql[p]))
                ++p;
            if (p < m_sql.size() && m_sql[p] == '(') {
                skipSpace();
                parenthesised();
            }
        } else {
            token(Role::Plain);
        }
    }

    // The length of the operator at `p` that binds more tightly than LIKE
    // (||, +, *, ::, ...), so that the pattern goes on past it; 0 for anything
    // else: a comparison, which binds less tightly, a keyword, a comma, a
    // closing parenthesis, a comment, the end.
    size_t tighterOperator(size_t p) const
    {
        static constexpr std::string_view OperatorCharacters = "+-*/<>=~!@#%^&|`";
        if (p < m_sql.size() && m_sql[p] == '.')
            return 1;
        if (m_sql.substr(p, 2) == "::")
            return 2;
        size_t end = p;
        while (end < m_sql.size() && OperatorCharacters.find(m_sql[end]) != std::string_view::npos)
            ++end;
        const std::string_view op = m_sql.substr(p, end - p);
        if (op.empty() || op.substr(0, 2) == "--" || op == "=" || op == "<" || op == ">" ||
            op == "<=" || op == ">=" || op == "<>" || op == "!=")
            return 0;
        return op.size();
    }

    // A LIKE pattern: operands joined by operators that bind more tightly than
    // LIKE, so that ESCAPE goes after the whole of it.
    void pattern()
    {
        operand();
        for (;;) {
            size_t p = m_pos;
            while (p < m_sql.size() && space(m_sql[p]))
                ++p;
            const size_t length = tighterOperator(p);
            if (length == 0)
                return;
            skipSpace();
            m_out += m_sql.substr(m_pos, length);
            m_pos += length;
            skipSpace();
            operand();
        }
    }

    void word(Role role)
    {
        const size_t start = m_pos;
        while (m_pos < m_sql.size() && wordPart(m_sql[m_pos]))
            ++m_pos;
        const std::string_view word = m_sql.substr(start, m_pos - start);
        if (role == Role::Alias) {
            m_out += quotedIdentifier(word);
        } else if (equalNoCase(word, "tblProducts")) {
            m_out += m_table;
        } else if (equalNoCase(word, "AS")) {
            m_out += word;
            skipSpace();
            if (m_pos < m_sql.size())
                token(Role::Alias);
        } else if (equalNoCase(word, "LIKE")) {
            m_out += word;
            skipSpace();
            if (m_pos >= m_sql.size())
                return;
            pattern();
            if (!equalNoCase(peekWord(), "ESCAPE"))
                m_out += " ESCAPE ''";
        } else {
            m_out += word;
        }
    }

    std::string_view m_sql;
    std::string_view m_table;
    size_t m_pos = 0;
    std::string m_out;
    int m_parameters = 0;
};

} // namespace

ServerStatement translateAccessSql(std::string_view sql, std::string_view table)
{
    return Translator(sql, table).run();
}

std::string quotedTableName(std::string_view name)
{
    // A dot inside double quotes is part of a name.
    std::string quoted;
    std::string part;
    bool inQuotes = false;
    auto endPart = [&] {
        // Appended one by one: GCC 12 warns (-Wrestrict) about "." + std::string&&.
        if (!quoted.empty())
            quoted += '.';
        quoted += quotedIdentifier(part);
        part.clear();
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '"') {
            if (inQuotes && i + 1 < name.size() && name[i + 1] == '"') {
                part += '"';
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (c == '.' && !inQuotes) {
            endPart();
        } else {
            part += c;
        }
    }
    endPart();
    return quoted;
}

} // namespace db::pg
