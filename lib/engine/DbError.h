#pragma once

#include <stdexcept>
#include <string>

namespace db {

// What a failure means to the layers above, whichever engine reported it.
enum class ErrorKind {
    Other,
    OutOfMemory,
    Busy,           // another program or desk holds what the statement needs
    Cancelled,      // stopped by the user, or by interrupt()
    ReadOnly,       // the data cannot be written here
    Refused,        // the statement is not allowed (structure, settings, rights)
    Retry,          // nothing was committed and running it again may succeed
    OutcomeUnknown, // the change may or may not have been saved
};

// The one exception type of the data-access layer.  Its message is a sentence a
// person can act on, followed by the engine's own words where there are any;
// the code is the engine's own (SQLite's extended result code), or 0 for
// errors of our own.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int code = 0, ErrorKind kind = ErrorKind::Other)
        : std::runtime_error(message)
        , m_code(code)
        , m_kind(kind)
    {
    }

    int code() const noexcept { return m_code; }
    ErrorKind kind() const noexcept { return m_kind; }

private:
    int m_code;
    ErrorKind m_kind;
};

} // namespace db
