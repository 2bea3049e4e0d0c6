/*
 * Declares CaptureMode, a one-byte enum wrapper that converts implicitly to and from Value, so it
 * can be switched on and compared directly. A std::hash specialization lets it key unordered
 * containers.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// What the user captures. The raw values are persisted: never rename or renumber them.
class CaptureMode {
public:
    // These numeric values double as indexes into the row table, so they must stay 0 to 4 in this
    // order.
    enum Value : std::uint8_t {
        rectangle,
        freeform,
        window,
        fullscreen,
        record
    };

    constexpr CaptureMode(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<CaptureMode> fromRawValue(std::string_view raw) noexcept;
    static std::span<const CaptureMode> allCases() noexcept;

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }
    std::string_view title() const noexcept;
    std::string_view symbolName() const noexcept;
    std::string_view hint() const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<CaptureMode> {
    std::size_t operator()(CaptureMode mode) const noexcept { return static_cast<std::size_t>(mode); }
};
