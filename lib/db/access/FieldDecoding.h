#pragma once

#include <cstdint>
#include <string>

namespace db::access {

// Access stores numbers little-endian whatever the machine.
std::int64_t littleEndianSigned(const unsigned char* bytes, int size);
double littleEndianDouble(const unsigned char* bytes);
float littleEndianFloat(const unsigned char* bytes);

// A Date/Time value as ISO text: "YYYY-MM-DD", or "YYYY-MM-DD HH:MM:SS" when it
// has a time of day.  Access counts days from 1899-12-30; before that day the
// whole part counts backwards while the fraction still adds the time of day,
// which libmdb 1.0 gets wrong, so it is decoded here.
std::string accessDateText(double days);

// Ten-thousandths of a currency unit as exact decimal text with four places.
std::string currencyText(std::int64_t tenThousandths);

} // namespace db::access
