#pragma once

#include "Value.h"

#include <cstdint>
#include <string_view>

namespace db {

enum class CellType : std::uint8_t { Null, Integer, Real, Text, Blob };

// A read-only look at one stored cell; text points into the store.
struct CellView {
    CellType type = CellType::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;

    Value value() const;
};

// A look at a value held elsewhere; valid while the value lives unchanged.
CellView viewOf(const Value& value);

} // namespace db
