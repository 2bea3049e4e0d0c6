#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <QColor>

// The eight annotation colours, in palette order. Annotations store the case;
// the colour value is looked up when drawing. The raw values are identities:
// never rename them.
class PaletteColor {
public:
    enum Value : std::uint8_t {
        red,
        orange,
        yellow,
        green,
        blue,
        purple,
        black,
        white
    };

    constexpr PaletteColor(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<PaletteColor> fromRawValue(std::string_view raw) noexcept;
    static std::span<const PaletteColor> allCases() noexcept;

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }
    // The identifier with a capital first letter: "Red". The swatch's help text.
    std::string_view displayName() const noexcept;
    // The colour, opaque, in sRGB. The values are chosen here and nowhere else.
    QColor color() const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<PaletteColor> {
    std::size_t operator()(PaletteColor color) const noexcept { return static_cast<std::size_t>(color); }
};
