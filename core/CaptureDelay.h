#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The wait before a recording starts. The raw value is the delay in whole seconds
// and is persisted: never change it.
class CaptureDelay {
public:
    enum Value : std::uint8_t {
        none = 0,
        three = 3,
        five = 5,
        ten = 10
    };

    constexpr CaptureDelay(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<CaptureDelay> fromRawValue(long long seconds) noexcept;
    static std::span<const CaptureDelay> allCases() noexcept;

    constexpr int rawValue() const noexcept { return static_cast<int>(value_); }
    constexpr int id() const noexcept { return rawValue(); }
    // "Start immediately", or "Start after N seconds".
    std::string title() const;
    // "Ns", the label of the toolbar's delay picker.
    std::string shortTitle() const;
    // N, N-1, ..., 1; empty for none.
    std::vector<int> countdownSteps() const;
    // A delay applies to recordings only.
    std::vector<int> countdown(bool forRecording) const;

private:
    Value value_;
};

template <>
struct std::hash<CaptureDelay> {
    std::size_t operator()(CaptureDelay delay) const noexcept { return static_cast<std::size_t>(delay); }
};
