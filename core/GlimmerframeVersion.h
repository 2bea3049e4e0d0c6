#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/BuildConfig.h"

struct GlimmerframeVersion {
    // The built-in version text. The status menu falls back to it when the
    // installed program states no version; it may be replaced at run time
    // (main thread only).
    static inline std::string string = BuildConfig::version;

    // Turns "major[.minor[.patch]]" into major * 10000 + minor * 100 + patch.
    // Empty pieces are ignored ("1..2" is 1.2, ".5" is 5). Each piece is an
    // optional sign and decimal digits with a value from 0 to 99; anything
    // else, no piece at all or more than three pieces give no result.
    static std::optional<int> buildNumber(std::string_view version);
};
