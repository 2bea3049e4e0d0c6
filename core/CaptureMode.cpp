/*
 * Backs every CaptureMode accessor with one table row holding its persisted key, title, symbol
 * name and hint, found by the enum's numeric value. fromRawValue walks the cases list comparing
 * keys, so it inverts rawValue.
 */
#include "core/CaptureMode.h"

#include <array>

namespace {

struct Row {
    std::string_view rawValue, title, symbolName, hint;
};

// Rows must stay in enumerator order, because row() indexes this array by the enum's numeric
// value. Reordering either list pairs a mode with another mode's strings.
constexpr std::array<Row, 5> rows{{
    {"rectangle", "Rectangle", "rectangle.dashed", "Drag to select an area"},
    {"freeform", "Freeform", "lasso", "Draw around the area to capture"},
    {"window", "Window", "macwindow", "Click a window to capture it"},
    {"fullscreen", "Full screen", "display", "Click a screen (or press Return) to capture it"},
    {"record", "Record", "record.circle", "Drag to select an area to record, or click to record the whole screen"},
}};

constexpr std::array<CaptureMode, 5> cases{CaptureMode::rectangle, CaptureMode::freeform, CaptureMode::window,
                                           CaptureMode::fullscreen, CaptureMode::record};

// Precondition: the value is one of the five enumerators, since the index is unchecked.
const Row& row(CaptureMode mode) { return rows[static_cast<std::size_t>(mode)]; }

} // namespace

// Case-sensitive: only the lowercase keys match, so "Window" gives nullopt.
std::optional<CaptureMode> CaptureMode::fromRawValue(std::string_view raw) noexcept {
    for (CaptureMode mode : cases)
        if (row(mode).rawValue == raw) return mode;
    return std::nullopt;
}

std::span<const CaptureMode> CaptureMode::allCases() noexcept { return cases; }
std::string_view CaptureMode::rawValue() const noexcept { return row(*this).rawValue; }
std::string_view CaptureMode::title() const noexcept { return row(*this).title; }
std::string_view CaptureMode::symbolName() const noexcept { return row(*this).symbolName; }
std::string_view CaptureMode::hint() const noexcept { return row(*this).hint; }
