#pragma once
// A made-up but realistic spa, as the web application pushes it to the
// machine: same seed, same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/json.hpp"

namespace ondessa::bench {

struct SpaSize {
    std::size_t customers = 50000;
    std::size_t cards = 8000;
    std::size_t courses = 10000;
    std::size_t items = 400;
    std::size_t staff = 60;
    std::size_t branches = 4;
    std::size_t orders = 20000;  // of the last 90 days

    // Every collection scaled, for quick runs under a profiler.
    SpaSize scaled(double factor) const;
};

// The full copy ("loai": "day-du") as compact JSON text.
std::string full_copy_text(std::uint64_t seed, const SpaSize& size);

// An incremental copy for the spa above: existing customers and cards
// changed, new ones added, a few cards used up ("con_lai" 0).
std::string incremental_copy_text(std::uint64_t seed, const SpaSize& size, std::size_t customers,
                                  std::size_t cards);

// An order as the offline order page builds it, before the store adds its members.
json::object page_order(std::uint64_t seed, const SpaSize& size);

}  // namespace ondessa::bench
