#pragma once

#include <optional>

#include <QString>
#include <Qt>

// The editor's command keys. Where the design has the Command key, this
// program has Ctrl: Ctrl+Z undo, Ctrl+Shift+Z redo (and Ctrl+Y, as elsewhere on
// this platform), Ctrl+C copy, Ctrl+S save, Ctrl+Shift+S save as, Ctrl+W close. The modifiers must match exactly, so
// Ctrl+Alt+Z or Ctrl+Super+S do nothing in the editor.
enum class EditorCommand {
    undo,
    redo,
    copy,
    save,
    saveAs,
    close
};

namespace EditorCommands {

// The command for a key (Qt::Key) with its modifiers, if it is one. Shift,
// Ctrl, Alt, Super and the keypad flag count; the keyboard-group flag does not.
std::optional<EditorCommand> forKey(int key, Qt::KeyboardModifiers modifiers);

// How the toolbar names the command's key: "Ctrl+Z", "Ctrl+Shift+Z", …
QString keyText(EditorCommand command);

} // namespace EditorCommands
