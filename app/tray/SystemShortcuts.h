#pragma once

#include <QString>

// The desktop's own screenshot shortcuts, which take the same keys as some of
// our presets (Shift+Super+4 and Shift+Super+5): whether they are switched
// off, switching them off and back on through the script
// resources/system-shortcuts.sh, and the desktop's keyboard settings for
// doing it by hand.
//
// The bindings live in GSettings (GNOME Shell's keybindings, and the media
// keys of older GNOME settings daemons). They are read with the gsettings
// command, so every read sees what the script has just written, whatever the
// GSettings backend. Calls block while gsettings or the script runs.
// Main thread.
namespace SystemShortcuts {

enum class Action {
    disable,
    enable
};

// "disable" or "enable", the script's argument.
QString argument(Action action);

// Whether the running desktop takes its screenshot keys from these bindings:
// XDG_CURRENT_DESKTOP names GNOME (or a desktop built on its settings daemon:
// Unity, Budgie) and GNOME Shell or the settings daemon's media keys answer on
// the session bus. Installed schemas prove nothing (any GNOME package brings
// them), so on openbox, Xfce or KDE this is false even where they exist.
bool managedHere();

// True exactly when at least one of the bindings exists on this desktop and
// every one that exists is empty. Anything unexpected (no gsettings, no
// schema) makes it false.
bool areDisabled();

struct Result {
    bool success = false;
    QString output; // standard output and error of the script, together
};

// Runs "/bin/bash system-shortcuts.sh disable|enable" with the script found
// by scriptPath(). Without the script it fails with
// "system-shortcuts.sh is missing from the app bundle." and starts nothing.
Result run(Action action);

// The same with the script at scriptPath; an empty or absent path is a
// missing script.
Result run(Action action, const QString& scriptPath);

// The installed script (share/glimmerframe beside the program's bin folder,
// or next to the program), or the source tree's when the program runs from
// its build folder; empty when there is none.
QString scriptPath();

// Whether this desktop has keyboard settings that openKeyboardShortcutSettings()
// can open (a known settings program on the PATH).
bool canOpenKeyboardSettings();

// Opens the desktop's keyboard shortcut settings (GNOME Settings' keyboard
// panel, KDE System Settings' shortcuts). False when this desktop has none
// that we know.
bool openKeyboardShortcutSettings();

} // namespace SystemShortcuts
