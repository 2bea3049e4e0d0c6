#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The global shortcut that opens the capture toolbar. The raw values are persisted.
//
// keyCode is the key's position on an ANSI keyboard (virtual key code; 105,
// the key after F12 on extended layouts, is where PC keyboards have Print) and
// modifierMask the modifiers as bits of our own: superKey 0x0100, shiftKey
// 0x0200, altKey 0x0800, ctrlKey 0x1000. The X11 hot-key code translates both
// into the server's key code and modifier state.
class HotkeyPreset {
public:
    // The case names are persisted identifiers: never rename or reorder them.
    enum Value : std::uint8_t {
        commandShift4,
        commandShift5,
        commandShiftS,
        controlShift4,
        commandOptionShift4,
        printScreen // added later: new presets go at the end
    };

    static constexpr std::uint32_t superKey = 0x0100;
    static constexpr std::uint32_t shiftKey = 0x0200;
    static constexpr std::uint32_t altKey = 0x0800;
    static constexpr std::uint32_t ctrlKey = 0x1000;

    constexpr HotkeyPreset(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<HotkeyPreset> fromRawValue(std::string_view raw) noexcept;
    static std::span<const HotkeyPreset> allCases() noexcept;

    // A shortcut as a person reads it, in the desktop's notation: the
    // modifiers of modifierMask in the order Ctrl, Shift, Alt, Super, then the
    // key (a letter upper-cased), joined by "+", e.g. "Shift+Super+4" (UTF-8).
    // Every shortcut the program shows is written by this function.
    static std::string notation(std::uint32_t modifierMask, char key);
    // The same with a named key ("Print"), written as given.
    static std::string notation(std::uint32_t modifierMask, std::string_view keyName);

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }
    std::uint32_t keyCode() const noexcept;
    std::uint32_t modifierMask() const noexcept;
    // The character the key types on a US layout: '4', '5' or 's'; '\0' for
    // a key that types none (Print).
    char keyCharacter() const noexcept;
    // The shortcut in the desktop's notation (notation()), e.g. "Shift+Super+4".
    std::string_view displayName() const noexcept;
    // True where the desktop's own screenshot tools use the same combination.
    bool conflictsWithDesktopScreenshot() const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<HotkeyPreset> {
    std::size_t operator()(HotkeyPreset preset) const noexcept { return static_cast<std::size_t>(preset); }
};
