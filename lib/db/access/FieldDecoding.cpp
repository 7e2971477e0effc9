#include "FieldDecoding.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace db::access {

namespace {

std::uint64_t littleEndianUnsigned(const unsigned char* bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after Howard Hinnant.
void civilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// 1899-12-30, Access's day zero, counted from 1970-01-01.
constexpr std::int64_t AccessEpochFromUnix = -25569;
constexpr int SecondsPerDay = 86400;
constexpr double MaxDays = 1e7;

} // namespace

std::int64_t littleEndianSigned(const unsigned char* bytes, int size)
{
    const std::uint64_t raw = littleEndianUnsigned(bytes, size);
    const int unused = 64 - 8 * size;
    // Shift the sign bit to the top and back to extend it.
    return unused == 0 ? static_cast<std::int64_t>(raw)
                       : static_cast<std::int64_t>(raw << unused) >> unused;
}

double littleEndianDouble(const unsigned char* bytes)
{
    return std::bit_cast<double>(littleEndianUnsigned(bytes, 8));
}

float littleEndianFloat(const unsigned char* bytes)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(littleEndianUnsigned(bytes, 4)));
}

std::string accessDateText(double days)
{
    char text[64];
    // Access keeps dates between the years 100 and 9999; anything far outside
    // is not a date, so show the number rather than invent one.
    if (!(std::fabs(days) < MaxDays)) {
        std::snprintf(text, sizeof text, "%.17g", days);
        return text;
    }
    const double whole = std::trunc(days);
    std::int64_t dayNumber = static_cast<std::int64_t>(whole);
    int seconds = static_cast<int>(std::llround(std::fabs(days - whole) * SecondsPerDay));
    if (seconds >= SecondsPerDay) {
        // A time that rounds up to midnight belongs to the next day, also
        // before day zero, where the time of day still runs forwards.
        seconds -= SecondsPerDay;
        dayNumber += 1;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(dayNumber + AccessEpochFromUnix, year, month, day);
    const int y = static_cast<int>(year);
    if (seconds == 0)
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, month, day);
    else
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", y, month, day,
                      seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string currencyText(std::int64_t tenThousandths)
{
    // Work on the magnitude as unsigned: the most negative value has no positive twin.
    const bool negative = tenThousandths < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                             : static_cast<std::uint64_t>(tenThousandths);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%04llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
    return text;
}

} // namespace db::access
