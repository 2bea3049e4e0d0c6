/*
 * Looks up every piece of text for a recording target in a single table of rows, indexed by the
 * target's enumerator number. fromRawValue goes the other way: it scans the three cases in order
 * and compares raw values exactly, so "Area" or an empty string returns nothing. Every accessor
 * goes through row(), so the table's order carries all the mapping.
 */
#include "core/RecordTarget.h"

#include <array>

namespace {

struct Row {
    std::string_view rawValue, title, symbolName, hint;
};

// Row order must follow the enumerator numbers: area is 0, window is 1, fullscreen is 2. Swapping
// two rows would swap their titles, hints and persisted raw values.
constexpr std::array<Row, 3> rows{{
    {"area", "Record area", "rectangle.dashed",
     "Drag to select an area, adjust it, then press Start Recording or Return"},
    {"window", "Record window", "macwindow", "Click a window to start recording it"},
    {"fullscreen", "Record full screen", "display", "Click a screen (or press Return) to record it"},
}};

constexpr std::array<RecordTarget, 3> cases{RecordTarget::area, RecordTarget::window, RecordTarget::fullscreen};

// Precondition: target holds one of the three enumerators, since the index is not checked.
const Row& row(RecordTarget target) { return rows[static_cast<std::size_t>(target)]; }

} // namespace

std::optional<RecordTarget> RecordTarget::fromRawValue(std::string_view raw) noexcept {
    for (RecordTarget target : cases)
        if (row(target).rawValue == raw) return target;
    return std::nullopt;
}

std::span<const RecordTarget> RecordTarget::allCases() noexcept { return cases; }
std::string_view RecordTarget::rawValue() const noexcept { return row(*this).rawValue; }
std::string_view RecordTarget::title() const noexcept { return row(*this).title; }
std::string_view RecordTarget::symbolName() const noexcept { return row(*this).symbolName; }
std::string_view RecordTarget::hint() const noexcept { return row(*this).hint; }
