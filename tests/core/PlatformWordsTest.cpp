/*
 * Checks that nothing a person reads names another desktop's places, tools or key glyphs. Each
 * string in PlatformWords::userFacing must be non-empty and contain none of the foreign words, and
 * each hotkey preset's display name must contain none of them either.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/HotkeyPreset.h"
#include "core/PlatformWords.h"

namespace {

// Places, tools and key glyphs of another desktop, which mean nothing here.
constexpr std::string_view foreignWords[] = {
    "macOS",
    "Mac OS",
    "System Settings",
    "System Preferences",
    "Privacy & Security",
    "Finder",
    "ScreenCaptureKit",
    "\u2318",
    "\u21e7",
    "\u2325",
    "\u2303",
};

void expectNoForeignWord(std::string_view text) {
    for (std::string_view word : foreignWords)
        EXPECT_EQ(text.find(word), std::string_view::npos) << '"' << text << "\" names \"" << word << '"';
}

TEST(PlatformWords, NoTextAPersonReadsNamesAnotherDesktop) {
    for (std::string_view text : PlatformWords::userFacing) {
        EXPECT_FALSE(text.empty());
        expectNoForeignWord(text);
    }
    for (HotkeyPreset preset : HotkeyPreset::allCases()) expectNoForeignWord(preset.displayName());
}

} // namespace
