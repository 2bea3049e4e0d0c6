#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// The global shortcut that opens the capture toolbar. The raw values are persisted.
//
// keyCode is the key's position on an ANSI keyboard (virtual key code) and
// carbonModifiers the classic modifier mask (command 0x0100, shift 0x0200,
// option 0x0800, control 0x1000). The X11 hot-key code translates both; on
// Linux command is Super, option Alt, control Ctrl.
class HotkeyPreset {
public:
    enum Value : std::uint8_t {
        commandShift4,
        commandShift5,
        commandShiftS,
        controlShift4,
        commandOptionShift4
    };

    static constexpr std::uint32_t commandKey = 0x0100;
    static constexpr std::uint32_t shiftKey = 0x0200;
    static constexpr std::uint32_t optionKey = 0x0800;
    static constexpr std::uint32_t controlKey = 0x1000;

    constexpr HotkeyPreset(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<HotkeyPreset> fromRawValue(std::string_view raw) noexcept;
    static std::span<const HotkeyPreset> allCases() noexcept;

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }
    std::uint32_t keyCode() const noexcept;
    std::uint32_t carbonModifiers() const noexcept;
    // The character the key types on a US layout: '4', '5' or 's'.
    char keyCharacter() const noexcept;
    // Modifier glyphs in the order ⌃ ⌥ ⇧ ⌘, then the key, e.g. "⇧⌘4" (UTF-8).
    std::string_view displayName() const noexcept;
    // True where the desktop's own screenshot tools use the same combination.
    bool conflictsWithMacOSScreenshot() const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<HotkeyPreset> {
    std::size_t operator()(HotkeyPreset preset) const noexcept { return static_cast<std::size_t>(preset); }
};
