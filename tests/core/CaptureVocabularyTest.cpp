/*
 * Checks the small value types that name capture modes, record targets, delays and hotkey presets.
 * Each type is persisted by a raw value, so the tests pin the exact identifiers, their order in
 * allCases, their uniqueness and the rejection of anything else. They then pin the user-facing
 * texts, countdown steps, key codes, modifier masks and shortcut notation each case carries.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/CaptureDelay.h"
#include "core/CaptureMode.h"
#include "core/HotkeyPreset.h"
#include "core/RecordTarget.h"

namespace {

// Every case survives the trip through its persisted identifier, identifiers
// are unique, and allCases keeps the declared order.
template <typename Enum, typename Raw>
void expectRoundTrip(const std::vector<Raw>& expectedRawValues) {
    std::vector<Raw> raw;
    for (Enum value : Enum::allCases()) {
        // Raw converts the identifier to the vector's element type, so one helper serves both
        // string and integer identifiers.
        raw.push_back(Raw(value.rawValue()));
        EXPECT_EQ(value.id(), value.rawValue());
        // fromRawValue must decode every identifier the type itself produces back to the same
        // case.
        auto decoded = Enum::fromRawValue(value.rawValue());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, value);
    }
    EXPECT_EQ(raw, expectedRawValues);
    // This needs a std::hash for each type. Cases that compared equal would collapse in the set
    // and make it smaller than the list of expected identifiers.
    std::unordered_set<Enum> distinct(Enum::allCases().begin(), Enum::allCases().end());
    EXPECT_EQ(distinct.size(), expectedRawValues.size());
}

} // namespace

TEST(CaptureVocabulary, RawValuesRoundTripInTableOrder) {
    expectRoundTrip<CaptureMode, std::string>({"rectangle", "freeform", "window", "fullscreen", "record"});
    expectRoundTrip<RecordTarget, std::string>({"area", "window", "fullscreen"});
    expectRoundTrip<CaptureDelay, int>({0, 3, 5, 10});
    expectRoundTrip<HotkeyPreset, std::string>(
        {"commandShift4", "commandShift5", "commandShiftS", "controlShift4", "commandOptionShift4", "printScreen"});
}

// Matching is exact: a different case, surrounding spaces and the empty string are all rejected.
TEST(CaptureVocabulary, UnknownRawValuesAreRejected) {
    for (const char* raw : {"Rectangle", "", "rectangle ", "RECORD", "lasso"})
        EXPECT_FALSE(CaptureMode::fromRawValue(raw)) << raw;
    for (const char* raw : {"Area", "screen", ""}) EXPECT_FALSE(RecordTarget::fromRawValue(raw)) << raw;
    // Only the listed delays decode. 259 is included because 259 mod 256 is 3, a valid delay, so
    // it would pass if the value were cut to a byte.
    for (long long seconds : {4LL, -3LL, 30LL, 1LL, 256LL + 3LL})
        EXPECT_FALSE(CaptureDelay::fromRawValue(seconds)) << seconds;
    for (const char* raw : {"commandshift4", "cmdShift4", ""}) EXPECT_FALSE(HotkeyPreset::fromRawValue(raw)) << raw;
}

TEST(CaptureVocabulary, ModeAndTargetLabels) {
    EXPECT_EQ(CaptureMode(CaptureMode::fullscreen).title(), "Full screen");
    EXPECT_EQ(CaptureMode(CaptureMode::freeform).symbolName(), "lasso");
    EXPECT_EQ(CaptureMode(CaptureMode::record).hint(),
              "Drag to select an area to record, or click to record the whole screen");
    EXPECT_EQ(RecordTarget(RecordTarget::area).hint(),
              "Drag to select an area, adjust it, then press Start Recording or Return");
    EXPECT_EQ(RecordTarget(RecordTarget::window).symbolName(), "macwindow");
}

// A delay of n seconds counts n, n - 1 and so on down to 1, and no delay gives no steps.
// countdown(true) returns those steps, while countdown(false) gives none for any delay.
TEST(CaptureVocabulary, DelayTitlesAndCountdowns) {
    struct Row {
        CaptureDelay delay;
        const char* title;
        const char* shortTitle;
        std::vector<int> steps;
    };
    const Row rows[] = {
        {CaptureDelay::none, "Start immediately", "0s", {}},
        {CaptureDelay::three, "Start after 3 seconds", "3s", {3, 2, 1}},
        {CaptureDelay::five, "Start after 5 seconds", "5s", {5, 4, 3, 2, 1}},
        {CaptureDelay::ten, "Start after 10 seconds", "10s", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.delay.title(), row.title);
        EXPECT_EQ(row.delay.shortTitle(), row.shortTitle);
        EXPECT_EQ(row.delay.countdownSteps(), row.steps);
        EXPECT_EQ(row.delay.countdown(true), row.steps);
        EXPECT_TRUE(row.delay.countdown(false).empty()) << "a delay never applies to still captures";
    }
}

// Each preset carries a key code, a modifier mask and a flag for clashing with the desktop's own
// screenshot shortcut; the values are pinned exactly.
TEST(CaptureVocabulary, HotkeyPresets) {
    struct Row {
        HotkeyPreset preset;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        bool conflicts;
    };
    const Row rows[] = {
        {HotkeyPreset::commandShift4, 21, 768, true},         {HotkeyPreset::commandShift5, 23, 768, true},
        {HotkeyPreset::commandShiftS, 1, 768, false},         {HotkeyPreset::controlShift4, 21, 4608, false},
        {HotkeyPreset::commandOptionShift4, 21, 2816, false}, {HotkeyPreset::printScreen, 105, 0, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.preset.keyCode(), row.keyCode) << row.preset.rawValue();
        EXPECT_EQ(row.preset.modifierMask(), row.modifiers) << row.preset.rawValue();
        EXPECT_EQ(row.preset.conflictsWithDesktopScreenshot(), row.conflicts) << row.preset.rawValue();
    }
}

// Shortcuts are shown the desktop's way, modifiers in the order Ctrl, Shift,
// Alt, Super; what is stored stays the preset's identifier.
TEST(CaptureVocabulary, EveryPresetIsShownInTheDesktopsNotation) {
    const struct {
        HotkeyPreset preset;
        const char* stored;
        const char* shown;
    } presets[] = {
        {HotkeyPreset::commandShift4, "commandShift4", "Shift+Super+4"},
        {HotkeyPreset::commandShift5, "commandShift5", "Shift+Super+5"},
        {HotkeyPreset::commandShiftS, "commandShiftS", "Shift+Super+S"},
        {HotkeyPreset::controlShift4, "controlShift4", "Ctrl+Shift+4"},
        {HotkeyPreset::commandOptionShift4, "commandOptionShift4", "Shift+Alt+Super+4"},
        {HotkeyPreset::printScreen, "printScreen", "Print"},
    };
    // The table must list every preset, so a case added to HotkeyPreset without an entry here
    // fails.
    ASSERT_EQ(std::size(presets), HotkeyPreset::allCases().size());
    for (const auto& row : presets) {
        EXPECT_EQ(row.preset.displayName(), row.shown) << row.stored;
        EXPECT_EQ(row.preset.rawValue(), row.stored);
        EXPECT_EQ(HotkeyPreset::fromRawValue(row.stored), row.preset) << row.stored;
    }

    const struct {
        std::uint32_t modifiers;
        char key;
        const char* shown;
    } combinations[] = {
        {HotkeyPreset::superKey | HotkeyPreset::altKey | HotkeyPreset::shiftKey | HotkeyPreset::ctrlKey, 'z',
         "Ctrl+Shift+Alt+Super+Z"},
        {HotkeyPreset::altKey | HotkeyPreset::ctrlKey, 's', "Ctrl+Alt+S"},
        {HotkeyPreset::superKey, '5', "Super+5"},
        {0, 'a', "A"},
    };
    // Modifiers come out in the fixed order whatever order their bits were combined in, a letter
    // key is shown in upper case, and a mask of 0 shows the key alone.
    for (const auto& row : combinations) EXPECT_EQ(HotkeyPreset::notation(row.modifiers, row.key), row.shown);
}
