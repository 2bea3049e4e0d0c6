/*
 * Backs PaletteColor with one static table indexed by the enum value, each row holding the raw
 * identifier, the display name and the colour. Every accessor goes through row(), so the rows must
 * list the cases in enum order. fromRawValue scans the cases in palette order and gives nullopt
 * for any string matching no identifier exactly, including one that differs only in case.
 */
#include "app/editor/PaletteColor.h"

#include <array>

namespace {

struct Row {
    std::string_view rawValue, displayName;
    QRgb rgb;
};

// Saturated enough to read on screenshots of light and dark interfaces alike.
constexpr std::array<Row, 8> rows{{
    {"red", "Red", 0xffe5322d},
    {"orange", "Orange", 0xfff28c1e},
    {"yellow", "Yellow", 0xfff5c400},
    {"green", "Green", 0xff2eb84c},
    {"blue", "Blue", 0xff1a73e8},
    {"purple", "Purple", 0xff9b4dca},
    {"black", "Black", 0xff000000},
    {"white", "White", 0xffffffff},
}};

// Same order as the enum and the rows; allCases returns a span over this array, so callers see the
// palette order.
constexpr std::array<PaletteColor, 8> cases{PaletteColor::red,   PaletteColor::orange, PaletteColor::yellow,
                                            PaletteColor::green, PaletteColor::blue,   PaletteColor::purple,
                                            PaletteColor::black, PaletteColor::white};

// Plain indexing by the enum value: blue (4) reads rows[4], so reordering rows without the enum
// would swap colours.
const Row& row(PaletteColor color) { return rows[static_cast<std::size_t>(color)]; }

} // namespace

std::optional<PaletteColor> PaletteColor::fromRawValue(std::string_view raw) noexcept {
    for (PaletteColor color : cases)
        if (row(color).rawValue == raw) return color;
    return std::nullopt;
}

std::span<const PaletteColor> PaletteColor::allCases() noexcept { return cases; }
std::string_view PaletteColor::rawValue() const noexcept { return row(*this).rawValue; }
std::string_view PaletteColor::displayName() const noexcept { return row(*this).displayName; }
QColor PaletteColor::color() const noexcept { return QColor::fromRgba(row(*this).rgb); }
