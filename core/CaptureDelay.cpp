/*
 * Maps a CaptureDelay to and from its persisted second count and builds its labels and countdown.
 * The local cases table fixes both which counts are valid and the order allCases reports them in.
 */
#include "core/CaptureDelay.h"

#include <array>

namespace {
constexpr std::array<CaptureDelay, 4> cases{CaptureDelay::none, CaptureDelay::three, CaptureDelay::five,
                                            CaptureDelay::ten};
}

// Exact match against the four cases, so 4 or -3 gives nullopt.
std::optional<CaptureDelay> CaptureDelay::fromRawValue(long long seconds) noexcept {
    for (CaptureDelay delay : cases)
        if (delay.rawValue() == seconds) return delay;
    return std::nullopt;
}

std::span<const CaptureDelay> CaptureDelay::allCases() noexcept { return cases; }

std::string CaptureDelay::title() const {
    if (value_ == none) return "Start immediately";
    // Always plural: three gives "Start after 3 seconds".
    return "Start after " + std::to_string(rawValue()) + " seconds";
}

std::string CaptureDelay::shortTitle() const { return std::to_string(rawValue()) + "s"; }

std::vector<int> CaptureDelay::countdownSteps() const {
    std::vector<int> steps;
    // For ten this yields 10 down to 1 (ten entries). For none the loop never runs.
    for (int second = rawValue(); second >= 1; --second) steps.push_back(second);
    return steps;
}

std::vector<int> CaptureDelay::countdown(bool forRecording) const {
    return forRecording ? countdownSteps() : std::vector<int>{};
}
