#pragma once

#include "core/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

/// One of the eight grab handles of an adjustable rectangular selection (y grows upwards,
/// so "bottom" is the small-y edge). The case order is also the order of hit-testing and
/// drawing: where handle squares overlap on a small selection, the earlier case wins.
class SelectionHandle {
public:
    enum Value : std::uint8_t {
        bottomLeft,
        bottom,
        bottomRight,
        right,
        topRight,
        top,
        topLeft,
        left
    };

    constexpr SelectionHandle(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    /// Handles are never stored; the raw value is the case name, for logs and tests.
    static std::optional<SelectionHandle> fromRawValue(std::string_view raw) noexcept;
    static std::span<const SelectionHandle> allCases() noexcept;
    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }

    /// Where the handle sits on r: a corner or the middle of an edge.
    Point point(const Rect& r) const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<SelectionHandle> {
    std::size_t operator()(SelectionHandle handle) const noexcept {
        return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(SelectionHandle::Value(handle)));
    }
};
