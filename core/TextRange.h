#pragma once

#include <cstddef>

// A half-open range [start, end) of UTF-16 offsets into a text. The offsets are
// the same as QString indices, so a range can be handed to Qt code unchanged.
struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;

    constexpr std::size_t length() const noexcept { return end > start ? end - start : 0; }

    // Two ranges overlap when both are non-empty and each starts before the other ends.
    constexpr bool overlaps(const TextRange& other) const noexcept {
        return length() > 0 && other.length() > 0 && start < other.end && other.start < end;
    }

    friend constexpr bool operator==(const TextRange&, const TextRange&) = default;
};
