#include "core/HotkeyPreset.h"

#include <array>

namespace {

struct Row {
    std::string_view rawValue;
    std::uint32_t keyCode;
    std::uint32_t carbonModifiers;
    char keyCharacter;
    std::string_view displayName;
    bool conflictsWithSystemScreenshot;
};

constexpr std::uint32_t command = HotkeyPreset::commandKey;
constexpr std::uint32_t shift = HotkeyPreset::shiftKey;
constexpr std::uint32_t option = HotkeyPreset::optionKey;
constexpr std::uint32_t control = HotkeyPreset::controlKey;

// Virtual key codes of the ANSI layout: 21 is "4", 23 is "5", 1 is "S".
constexpr std::array<Row, 5> rows{{
    {"commandShift4", 21, command | shift, '4', "\u21e7\u23184", true},
    {"commandShift5", 23, command | shift, '5', "\u21e7\u23185", true},
    {"commandShiftS", 1, command | shift, 's', "\u21e7\u2318S", false},
    {"controlShift4", 21, control | shift, '4', "\u2303\u21e74", false},
    {"commandOptionShift4", 21, command | option | shift, '4', "\u2325\u21e7\u23184", false},
}};

constexpr std::array<HotkeyPreset, 5> cases{HotkeyPreset::commandShift4, HotkeyPreset::commandShift5,
                                            HotkeyPreset::commandShiftS, HotkeyPreset::controlShift4,
                                            HotkeyPreset::commandOptionShift4};

const Row& row(HotkeyPreset preset) { return rows[static_cast<std::size_t>(preset)]; }

} // namespace

std::optional<HotkeyPreset> HotkeyPreset::fromRawValue(std::string_view raw) noexcept {
    for (HotkeyPreset preset : cases)
        if (row(preset).rawValue == raw) return preset;
    return std::nullopt;
}

std::span<const HotkeyPreset> HotkeyPreset::allCases() noexcept { return cases; }
std::string_view HotkeyPreset::rawValue() const noexcept { return row(*this).rawValue; }
std::uint32_t HotkeyPreset::keyCode() const noexcept { return row(*this).keyCode; }
std::uint32_t HotkeyPreset::carbonModifiers() const noexcept { return row(*this).carbonModifiers; }
char HotkeyPreset::keyCharacter() const noexcept { return row(*this).keyCharacter; }
std::string_view HotkeyPreset::displayName() const noexcept { return row(*this).displayName; }
bool HotkeyPreset::conflictsWithMacOSScreenshot() const noexcept { return row(*this).conflictsWithSystemScreenshot; }
