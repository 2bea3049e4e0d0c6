#pragma once

#include <array>
#include <string_view>

// Interface words that name the desktop the program runs on: its places, its
// tools, its keys and what it asks of the user before a capture. They are
// gathered here, and only here, so that a build for another desktop swaps one
// table. This is the table of an X11 desktop.
namespace PlatformWords {

// The desktop's own screenshot shortcuts (settings window).
inline constexpr std::string_view screenshotShortcutsTitle = "Desktop screenshot shortcuts";
inline constexpr std::string_view turnOffShortcuts = "Turn Off Desktop Shortcuts";
inline constexpr std::string_view restoreShortcuts = "Restore Desktop Shortcuts";
inline constexpr std::string_view systemMayTake = "The desktop may take";
inline constexpr std::string_view stillOpensSystemTool = "still opens the desktop's tool";
inline constexpr std::string_view shortcutsNotManaged =
    "Not managed on this desktop. If it has screenshot keys of its own, change them in its settings.";
inline constexpr std::string_view noKeyboardSettings = "No keyboard settings to open on this desktop.";
// "Open Screenshots Folder" when no file manager or xdg-open answers.
inline constexpr std::string_view folderNotOpened = "Couldn't open the screenshots folder";
inline constexpr std::string_view noFolderOpener =
    "Nothing on this desktop opens folders (no file manager or xdg-open was found). The screenshots are in:";

inline constexpr std::string_view showInFileManager = "Show in Folder";
inline constexpr std::string_view feedbackOSLabel = "OS: ";
inline constexpr std::string_view captureWarmUpNote = "(first run includes capture warm-up)";

// Whether the program may capture the screen. X11 asks no permission: what
// can stop a capture there is the display itself (no connection to it, no
// monitor on it, or a server that won't hand out the pixels).
inline constexpr std::string_view screenCaptureSection = "Screen capture";
inline constexpr std::string_view screenCaptureAvailable = "Screen capture works. X11 asks no permission for it.";
inline constexpr std::string_view screenCaptureUnavailable = "The X display lists no monitor to capture.";
inline constexpr std::string_view screenCaptureHelp =
    "Nothing needs to be granted on X11. A capture fails when the X display can't be reached, lists no monitor, "
    "or won't hand out the screen's pixels. Check that the display is running with a monitor attached, then check "
    "again.";
// The alert after the display refused a capture.
inline constexpr std::string_view screenCaptureRefused = "Glimmerframe can't capture the screen";
inline constexpr std::string_view screenCaptureRefusedAdvice =
    "The X display refused to hand out the screen's contents. X11 asks no permission for screen capture, so "
    "there is nothing to grant: the display may be unreachable, list no monitor, or withhold its pixels.\n\nIf "
    "the display has been restarted or reconfigured, quit and reopen Glimmerframe so that it connects afresh.";

// The keys of a shortcut as the desktop writes them, modifiers in the order
// Ctrl, Shift, Alt, Super, joined by "+": "Ctrl+Shift+4", "Shift+Super+4".
inline constexpr std::string_view ctrlKey = "Ctrl";
inline constexpr std::string_view shiftKey = "Shift";
inline constexpr std::string_view altKey = "Alt";
inline constexpr std::string_view superKey = "Super";
inline constexpr std::string_view keyJoiner = "+";

// Every word above that a person reads. A new word goes into this list too:
// the tests check that none of them names another desktop's places or keys.
inline constexpr std::array userFacing{
    screenshotShortcutsTitle,
    turnOffShortcuts,
    restoreShortcuts,
    systemMayTake,
    stillOpensSystemTool,
    shortcutsNotManaged,
    noKeyboardSettings,
    folderNotOpened,
    noFolderOpener,
    showInFileManager,
    feedbackOSLabel,
    captureWarmUpNote,
    screenCaptureSection,
    screenCaptureAvailable,
    screenCaptureUnavailable,
    screenCaptureHelp,
    screenCaptureRefused,
    screenCaptureRefusedAdvice,
    ctrlKey,
    shiftKey,
    altKey,
    superKey,
    keyJoiner,
};

// Log lines (read by developers, not shown in the interface).
inline constexpr std::string_view hotkeyRegistrationFailed = "XGrabKey failed with status ";

} // namespace PlatformWords
