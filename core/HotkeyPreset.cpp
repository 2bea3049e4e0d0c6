/*
 * Maps each preset to a constant table row indexed by its enum value, so the accessors are array
 * lookups and fromRawValue is a linear scan over the persisted names. notation() builds readable
 * shortcut text from a modifier mask and a key, and displayName() caches that text for every
 * preset on its first call.
 */
#include "core/HotkeyPreset.h"

#include <array>
#include <utility>

#include "core/PlatformWords.h"

namespace {

// One preset's data. keyName is set only for a key with no character, and it decides which
// notation overload displayName uses.
struct Row {
    std::string_view rawValue;
    std::uint32_t keyCode;
    std::uint32_t modifierMask;
    char keyCharacter;
    std::string_view keyName; // for a key without a character
    bool conflictsWithDesktopScreenshot;
};

// Short aliases for the modifier bits used in the table.
constexpr std::uint32_t super = HotkeyPreset::superKey;
constexpr std::uint32_t shift = HotkeyPreset::shiftKey;
constexpr std::uint32_t alt = HotkeyPreset::altKey;
constexpr std::uint32_t ctrl = HotkeyPreset::ctrlKey;

// Virtual key codes of the ANSI layout: 21 is "4", 23 is "5", 1 is "S", 105
// is Print. The row of a preset is its enum value: new rows go at the end.
constexpr std::array<Row, 6> rows{{
    {"commandShift4", 21, super | shift, '4', {}, true},
    {"commandShift5", 23, super | shift, '5', {}, true},
    {"commandShiftS", 1, super | shift, 's', {}, false},
    {"controlShift4", 21, ctrl | shift, '4', {}, false},
    {"commandOptionShift4", 21, super | alt | shift, '4', {}, false},
    {"printScreen", 105, 0, '\0', "Print", true},
}};

// Every preset in enum order, matching the order of rows, so index i in both arrays describes the
// same preset.
constexpr std::array<HotkeyPreset, 6> cases{
    HotkeyPreset::commandShift4, HotkeyPreset::commandShift5,       HotkeyPreset::commandShiftS,
    HotkeyPreset::controlShift4, HotkeyPreset::commandOptionShift4, HotkeyPreset::printScreen,
};

// The preset must hold one of the enum's values, because that value is the index.
const Row& row(HotkeyPreset preset) { return rows[static_cast<std::size_t>(preset)]; }

} // namespace

// A lower-case 's' becomes 'S'; digits and other characters pass through unchanged.
std::string HotkeyPreset::notation(std::uint32_t modifierMask, char key) {
    // Upper-cased by hand: the locale's rules (a Turkish dotted I) have no say over a key cap.
    const char cap = key >= 'a' && key <= 'z' ? static_cast<char>(key - 'a' + 'A') : key;
    return notation(modifierMask, std::string_view(&cap, 1));
}

// Modifiers come out in the fixed order of the table below, whatever the bit order. A mask of
// super|shift with key 4 gives Shift, then Super, then 4, with a keyJoiner before every part
// except the first.
std::string HotkeyPreset::notation(std::uint32_t modifierMask, std::string_view keyName) {
    std::string text;
    const auto append = [&text](std::string_view part) {
        if (!text.empty()) text += PlatformWords::keyJoiner;
        text += part;
    };
    const std::array<std::pair<std::uint32_t, std::string_view>, 4> order{{
        {ctrlKey, PlatformWords::ctrlKey},
        {shiftKey, PlatformWords::shiftKey},
        {altKey, PlatformWords::altKey},
        {superKey, PlatformWords::superKey},
    }};
    for (const auto& [bit, name] : order)
        if (modifierMask & bit) append(name);
    append(keyName);
    return text;
}

// The raw values are compared exactly, so an unknown or differently cased name yields nullopt.
std::optional<HotkeyPreset> HotkeyPreset::fromRawValue(std::string_view raw) noexcept {
    for (HotkeyPreset preset : cases)
        if (row(preset).rawValue == raw) return preset;
    return std::nullopt;
}

std::span<const HotkeyPreset> HotkeyPreset::allCases() noexcept { return cases; }
std::string_view HotkeyPreset::rawValue() const noexcept { return row(*this).rawValue; }
std::uint32_t HotkeyPreset::keyCode() const noexcept { return row(*this).keyCode; }
std::uint32_t HotkeyPreset::modifierMask() const noexcept { return row(*this).modifierMask; }
char HotkeyPreset::keyCharacter() const noexcept { return row(*this).keyCharacter; }

// A mask of 0 adds no modifiers, so printScreen's name is just its keyName.
std::string_view HotkeyPreset::displayName() const noexcept {
    // Written once, on first use (thread-safe), and kept for the program's life.
    static const std::array<std::string, cases.size()> names = [] {
        std::array<std::string, cases.size()> written;
        for (std::size_t i = 0; i < cases.size(); ++i)
            written[i] = rows[i].keyName.empty() ? notation(rows[i].modifierMask, rows[i].keyCharacter)
                                                 : notation(rows[i].modifierMask, rows[i].keyName);
        return written;
    }();
    return names[static_cast<std::size_t>(value_)];
}

bool HotkeyPreset::conflictsWithDesktopScreenshot() const noexcept { return row(*this).conflictsWithDesktopScreenshot; }
