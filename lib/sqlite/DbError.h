#pragma once

#include <stdexcept>
#include <string>

namespace db {

// The one exception type of the data-access layer.  Its message is a sentence a
// person can act on, followed by the engine's own words where there are any;
// the code is SQLite's extended result code, or 0 for errors of our own.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int code = 0)
        : std::runtime_error(message)
        , m_code(code)
    {
    }

    int code() const noexcept { return m_code; }

private:
    int m_code;
};

} // namespace db
