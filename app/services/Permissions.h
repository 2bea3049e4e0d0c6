#pragma once

#include <optional>

#include <QCoreApplication>
#include <QString>

// Whether the program may capture the screen, and what to do when it may not.
// Main thread only.
namespace Permissions {

// The last known answer to "may we capture the screen?"; empty until
// something has found out. Starts empty at every launch.
std::optional<bool>& lastKnownScreenCapture();

// Whether screen capture works now. On X11 nothing needs granting: it works
// whenever the monitors can be listed. Success records true in
// lastKnownScreenCapture(); a failure leaves it as it was.
bool checkScreenCapture();

// The same test without recording its answer: what the settings window shows
// while nothing is known yet.
bool screenCaptureLooksAvailable();

// Whether this desktop keeps a setting that allows or refuses screen capture
// (false on X11, which asks no permission).
bool hasScreenCaptureSettings();

// The modal explanation of a refused capture, in this desktop's words, with
// its choices: relaunch, open the settings (only where there are any), cancel.
void showScreenCaptureAlert();

// Opens the desktop's screen capture settings, where there are any.
void openScreenCaptureSettings();

// Starts this program again after one second and quits this instance.
void relaunch(const QString& executable = QCoreApplication::applicationFilePath());

} // namespace Permissions
