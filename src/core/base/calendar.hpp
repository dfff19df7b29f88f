#pragma once
// Times as the store and its pages write them.

#include <cstdint>
#include <string>

namespace ondessa {

inline constexpr std::uint64_t kSecondsPerDay = 86400;

// YYYY-MM-DDTHH:MM:SSZ
std::string format_utc(std::uint64_t seconds);

}  // namespace ondessa
