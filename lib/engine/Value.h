#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace db {

// Bytes of a BLOB, kept apart from text so that a value is written back as it was read.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// A value as SQLite stores it: null, integer, real, text or blob.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

inline bool isNull(const Value& v)
{
    return std::holds_alternative<std::monostate>(v);
}

} // namespace db
