#include "core/GlimmerframeVersion.h"

#include <array>
#include <cstddef>

namespace {

// An optional sign followed by at least one ASCII digit, with a value from 0 to
// 99. The value is checked while reading, so a long run of digits cannot
// overflow; leading zeros are allowed ("007" is 7, "-0" is 0).
std::optional<int> piece(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 99) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

} // namespace

std::optional<int> GlimmerframeVersion::buildNumber(std::string_view version) {
    std::array<int, 3> parts{0, 0, 0};
    std::size_t count = 0;
    while (!version.empty()) {
        const std::size_t dot = version.find('.');
        const std::string_view text = version.substr(0, dot);
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
        if (text.empty()) continue;
        if (count == parts.size()) return std::nullopt;
        const std::optional<int> value = piece(text);
        if (!value) return std::nullopt;
        parts[count++] = *value;
    }
    if (count == 0) return std::nullopt;
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}
