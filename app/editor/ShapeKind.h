#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

// The outlined shapes the editor draws from a drag's start to its end point.
class ShapeKind {
public:
    enum Value : std::uint8_t {
        rectangle,
        ellipse,
        arrow,
        line
    };

    constexpr ShapeKind(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::span<const ShapeKind> allCases() noexcept {
        static constexpr ShapeKind cases[] = {rectangle, ellipse, arrow, line};
        return cases;
    }

private:
    Value value_;
};

template <>
struct std::hash<ShapeKind> {
    std::size_t operator()(ShapeKind kind) const noexcept { return static_cast<std::size_t>(kind); }
};
