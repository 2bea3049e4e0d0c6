#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

// The program's shortcut as a shortcut of the desktop itself, for desktops whose portal binds
// no global shortcuts for other programs (GNOME before 48, wlroots desktops): a key that runs
// "glimmerframe --toolbar", which hands the request to the running program.
//
// On GNOME it is one entry of the settings daemon's custom keybindings (the media-keys
// plugin's custom-keybindings list, the same entries Settings → Keyboard → Custom Shortcuts
// shows), at a path of its own: adding it leaves every other entry as it was, removing it takes
// out exactly that entry. Elsewhere the program shows the line to add to the desktop's
// configuration instead (line()).
//
// Every change and read runs the gsettings command asynchronously: nothing waits for it on the
// main thread. Callbacks run on the main thread, once, and not at all once `context` is gone.
//
// Main thread.
namespace DesktopShortcutBinding {

/// The entry's path in the custom keybinding list (a persisted identifier).
inline constexpr const char* path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/glimmerframe/";

/// The combination in GNOME's accelerator notation ("<Shift><Super>4", "Print"); empty for
/// one the program does not know. keyCode and modifiers as HotkeyPreset has them.
QString gnomeAccelerator(std::uint32_t keyCode, std::uint32_t modifiers);

/// An accelerator as people read it: "<Control><Shift>Print" → "Ctrl+Shift+Print".
QString displayName(const QString& accelerator);

/// The command the desktop runs: this program with --toolbar, its path quoted where needed.
QString command(const QString& program);

/// command() for sway's configuration, whose reader takes quotes and $names itself.
QString swayCommand(const QString& program);

/// The combination in sway's notation ("Mod4+Shift+4", "Ctrl+Shift+Print"); empty for one the
/// program does not know.
QString swayKeys(std::uint32_t keyCode, std::uint32_t modifiers);

/// The line to add on desktops where the program cannot bind the key itself, in the notation of
/// the desktop named by XDG_CURRENT_DESKTOP (sway, or one naming itself wlroots: a bindsym
/// line; else a description of the key and the command).
QString line(const QString& desktop, std::uint32_t keyCode, std::uint32_t modifiers, const QString& program);

/// The strings in a GVariant string array as gsettings prints it ("@as []", "['/a/', '/b/']").
QStringList parseStringArray(const QString& printed);
/// The same list written for gsettings set.
QString stringArray(const QStringList& items);

/// What is bound: the accelerator and the command of our entry, when it is in the list.
struct Bound {
    QString accelerator;
    QString command;
};

/// The bus name of GNOME's media-keys daemon, which runs the custom keybindings.
inline constexpr const char* mediaKeysDaemon = "org.gnome.SettingsDaemon.MediaKeys";

/// Whether the desktop keeps custom keybindings this way: the schema is installed and the
/// daemon that runs them is on the session bus.
void available(QObject* context, std::function<void(bool)> done);

/// Our entry now, or nothing; nothing also when gsettings fails.
void read(QObject* context, std::function<void(std::optional<Bound>)> done);

/// Adds (or updates) our entry: the accelerator runs the command. `done` gets an empty string
/// on success, else what went wrong.
void bind(const QString& accelerator, const QString& command, QObject* context, std::function<void(QString)> done);

/// Removes our entry and its values. `done` as for bind().
void unbind(QObject* context, std::function<void(QString)> done);

} // namespace DesktopShortcutBinding
