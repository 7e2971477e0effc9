#include "ParameterMarkers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A second, independently written scanner: a plain state machine over the
// text.  Any difference from the library's is a fault in one of them.
db::MarkedStatement model(std::string_view text)
{
    db::MarkedStatement out;
    enum { Plain, Quoted, Name } state = Plain;
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (state == Name) {
            if (c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ';') {
                out.names.push_back(name);
                state = Plain;
            } else {
                name += c;
                continue;
            }
        }
        const bool quote = c == '"' || c == '\'' || c == '`';
        if (state == Quoted) {
            out.sql += c;
            if (quote)
                state = Plain;
        } else if (quote) {
            out.sql += c;
            state = Quoted;
        } else if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            out.sql += ':';
            ++i;
        } else if (c == ':') {
            out.sql += '?';
            name.clear();
            state = Name;
        } else {
            out.sql += c;
        }
    }
    if (state == Name)
        out.names.push_back(name);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const db::MarkedStatement got = db::replaceParameterMarkers(text);
    const db::MarkedStatement want = model(text);
    if (got.sql != want.sql || got.names != want.names)
        std::abort();
    // Without a colon nothing is touched; markers never grow the text.
    if (text.find(':') == std::string_view::npos && (got.sql != text || !got.names.empty()))
        std::abort();
    if (got.sql.size() > text.size())
        std::abort();
    // Only the markers' question marks are new, one per name, in order.
    size_t questions = 0;
    for (char c : got.sql)
        questions += c == '?';
    size_t inText = 0;
    for (char c : text)
        inText += c == '?';
    for (const std::string& name : got.names)
        for (char c : name)
            inText -= c == '?'; // a name takes its characters with it
    if (questions != inText + got.names.size())
        std::abort();
    return 0;
}
