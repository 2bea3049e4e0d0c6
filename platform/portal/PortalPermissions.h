#pragma once

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

// The desktop's stored answer to "may this program take screenshots?", and what the program
// says about it. The portal asks the user once and keeps the answer in its permission store
// (table "screenshot", entry "screenshot"; unsandboxed programs as the application ""). GNOME
// shows no page for that answer in its settings: forgetting it makes the desktop ask again at
// the next capture.
//
// Main thread.
namespace PortalPermissions {

/// The words of the settings window and the refusal alert.
QString available();
QString unavailable();
QString help();
QString refusedTitle();
QString refusedAdvice();
/// The button that forgets the stored answer.
QString askAgainButton();

/// Removes the stored answer of this program (asynchronously). `done` gets an empty string on
/// success (also when nothing was stored), else why it failed; it runs on the thread of
/// `context`, and not at all once `context` is gone.
void forgetScreenshotAnswer(const QDBusConnection& bus, QObject* context, std::function<void(QString)> done);

} // namespace PortalPermissions
