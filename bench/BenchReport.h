#pragma once

// The figures the command-style benchmarks print: times in milliseconds, summed up as
// median, 90th percentile and maximum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Prints the summary line and returns the median (0 without runs).
inline double report(const char* what, std::vector<double> times) {
    if (times.empty()) {
        std::printf("%-52s no runs\n", what);
        return 0;
    }
    std::sort(times.begin(), times.end());
    const double median =
        times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("%-52s median %6.3f ms   p90 %6.3f ms   max %6.3f ms   (%zu)\n", what, median,
                times[times.size() * 9 / 10], times.back(), times.size());
    return median;
}

} // namespace bench
