#pragma once

#include <string_view>

// Interface words that name the desktop the program runs on. They are gathered
// here, and only here, so that a build for another desktop swaps one table.
namespace PlatformWords {

inline constexpr std::string_view screenshotShortcutsTitle = "Desktop screenshot shortcuts";
inline constexpr std::string_view turnOffShortcuts = "Turn Off Desktop Shortcuts";
inline constexpr std::string_view restoreShortcuts = "Restore Desktop Shortcuts";
inline constexpr std::string_view systemMayTake = "The desktop may take";
inline constexpr std::string_view stillOpensSystemTool = "still opens the desktop's tool";
inline constexpr std::string_view showInFileManager = "Show in Folder";
inline constexpr std::string_view feedbackOSLabel = "OS: ";
inline constexpr std::string_view captureWarmUpNote = "(first run includes capture warm-up)";
inline constexpr std::string_view hotkeyRegistrationFailed = "XGrabKey failed with status ";

} // namespace PlatformWords
