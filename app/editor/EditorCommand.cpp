/*
 * Maps key presses made with exactly Ctrl or Ctrl+Shift to editor commands, and gives each
 * command's shortcut text for display.
 */
#include "app/editor/EditorCommand.h"

namespace EditorCommands {

std::optional<EditorCommand> forKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only these five flags count; other flags, such as the keyboard-group flag, are masked off
    // before the exact comparison.
    const Qt::KeyboardModifiers relevant =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier);
    const bool command = relevant == Qt::ControlModifier;
    const bool shiftCommand = relevant == (Qt::ControlModifier | Qt::ShiftModifier);
    if (!command && !shiftCommand) return std::nullopt;
    switch (key) {
    case Qt::Key_Z:
        // Ctrl+Z undoes and Ctrl+Shift+Z redoes; Ctrl+Shift with Y, C or W gives no command.
        return command ? EditorCommand::undo : EditorCommand::redo;
    case Qt::Key_Y:
        return command ? std::optional(EditorCommand::redo) : std::nullopt;
    case Qt::Key_C:
        return command ? std::optional(EditorCommand::copy) : std::nullopt;
    case Qt::Key_S:
        return command ? EditorCommand::save : EditorCommand::saveAs;
    case Qt::Key_W:
        return command ? std::optional(EditorCommand::close) : std::nullopt;
    default:
        return std::nullopt;
    }
}

QString keyText(EditorCommand command) {
    switch (command) {
    case EditorCommand::undo:
        return QStringLiteral("Ctrl+Z");
    case EditorCommand::redo:
        return QStringLiteral("Ctrl+Shift+Z");
    case EditorCommand::copy:
        return QStringLiteral("Ctrl+C");
    case EditorCommand::save:
        return QStringLiteral("Ctrl+S");
    case EditorCommand::saveAs:
        return QStringLiteral("Ctrl+Shift+S");
    case EditorCommand::close:
        return QStringLiteral("Ctrl+W");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

} // namespace EditorCommands
