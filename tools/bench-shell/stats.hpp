#pragma once
// Order statistics for the figures the benchmarks print.

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench_shell {

// Nearest-rank percentile, p in [0, 100]; the median of an even count is the
// mean of the two middle values.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    if (p == 50.0 && values.size() % 2 == 0) {
        return (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2.0;
    }
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The figures that were measured: a step that never happened is NaN.
inline std::vector<double> without_missing(const std::vector<double>& values) {
    std::vector<double> kept;
    for (double x : values) {
        if (!std::isnan(x)) kept.push_back(x);
    }
    return kept;
}

}  // namespace bench_shell
