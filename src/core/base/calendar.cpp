#include "core/base/calendar.hpp"

#include <cstdio>

namespace ondessa {

std::string format_utc(std::uint64_t seconds) {
    // Days to civil date on the proleptic Gregorian calendar.
    std::uint64_t days = seconds / kSecondsPerDay;
    std::uint64_t rest = seconds % kSecondsPerDay;
    std::uint64_t z = days + 719468;
    std::uint64_t era = z / 146097;
    std::uint64_t doe = z - era * 146097;
    std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::uint64_t y = yoe + era * 400;
    std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::uint64_t mp = (5 * doy + 2) / 153;
    std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
                  static_cast<unsigned long long>(y), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(d), static_cast<unsigned long long>(rest / 3600),
                  static_cast<unsigned long long>(rest % 3600 / 60), static_cast<unsigned long long>(rest % 60));
    return buffer;
}

}  // namespace ondessa
