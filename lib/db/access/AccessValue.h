#pragma once

#include <cstdint>
#include <string>

namespace db::access {

// One field of an Access row, decoded but not yet mapped to our schema.
// `number` holds integers, Yes/No as 0/1 and Currency in ten-thousandths, so
// that money stays exact; `real` holds Single, Double and the raw day count of
// a Date/Time; `text` holds text, memo, binary bytes and the ISO form of a date.
struct AccessValue {
    enum class Kind { Null, Boolean, Integer, Currency, Real, DateTime, Text, Binary, Unsupported };

    Kind kind = Kind::Null;
    std::int64_t number = 0;
    double real = 0;
    std::string text;
};

} // namespace db::access
