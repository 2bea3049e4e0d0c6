/*
 * A value type that converts implicitly to and from its enum, so it can be used in switch
 * statements and comparisons. Its text lives in a table in RecordTarget.cpp that is indexed by the
 * enumerator number.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// What a recording covers. The raw values are persisted: never rename or renumber them.
class RecordTarget {
public:
    // Besides being persisted, these numbers index the row table in RecordTarget.cpp, so the
    // table's order has to follow them.
    enum Value : std::uint8_t {
        area,
        window,
        fullscreen
    };

    constexpr RecordTarget(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<RecordTarget> fromRawValue(std::string_view raw) noexcept;
    static std::span<const RecordTarget> allCases() noexcept;

    std::string_view rawValue() const noexcept;
    // Because the raw value is unique for each case, it also serves as a stable identifier.
    std::string_view id() const noexcept { return rawValue(); }
    std::string_view title() const noexcept;
    std::string_view symbolName() const noexcept;
    std::string_view hint() const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<RecordTarget> {
    // Hashes to the enumerator number itself (area 0, window 1, fullscreen 2), so no two targets
    // collide.
    std::size_t operator()(RecordTarget target) const noexcept { return static_cast<std::size_t>(target); }
};
