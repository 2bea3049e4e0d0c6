#pragma once

#include <QString>

// The login item on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/glimmerframe.desktop.
namespace Autostart {

QString entryPath();

// The entry exists and is not marked Hidden.
bool isEnabled();

// Writes the entry (atomically) so that the session starts executable at login,
// with the argument "--at-login" so that the program knows no person started it.
// Returns false and fills error when it cannot be written.
bool enable(const QString& executable, QString* error = nullptr);

// Removes the entry. Returns false when an entry is still there afterwards.
bool disable();

// The Exec value that runs program with no arguments: quoted and escaped by
// the desktop-entry rules, so blanks, quotes, "$", "\" and "%" survive.
QString execValue(const QString& program);

} // namespace Autostart
