/*
 * Formats seconds as minutes and two-digit seconds. Non-positive, NaN and infinite input clamps to
 * zero, and huge values clamp to the largest long long before truncation.
 */
#include "core/ElapsedTime.h"

#include <cmath>
#include <cstdio>
#include <limits>

std::string elapsedClock(double seconds) {
    long long whole = 0;
    if (seconds > 0 && std::isfinite(seconds))
        whole = seconds >= double(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                         : static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}
