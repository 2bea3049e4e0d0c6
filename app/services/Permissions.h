#pragma once

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QString>

// Whether the program may capture the screen, and what to do when it may not.
// Main thread only.
namespace Permissions {

// What this desktop says about screen capture, for the settings window and the alert. X11's
// words until the composition root sets others (a desktop portal asks the user and keeps the
// answer).
struct DesktopWords {
    QString available;     // capture works
    QString unavailable;   // capture does not work (or was refused)
    QString help;          // what to do about it
    QString refused;       // the alert's title after a refusal
    QString refusedAdvice; // the alert's text
    // The button that changes the desktop's answer ("Ask Again"), and what it does; none when
    // the label is empty.
    QString settingsButton;
    std::function<void()> openSettings;
    // Why captures would be incomplete in this session (the toolkit on XWayland); empty when
    // nothing is. Shown in the settings window's screen capture row.
    QString sessionProblem;
};

// The words in use; X11's by default.
const DesktopWords& desktopWords();
void setDesktopWords(DesktopWords words);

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
// (false on X11, which asks no permission): whether desktopWords() has a settings button.
bool hasScreenCaptureSettings();

// The modal explanation of a refused capture, in this desktop's words, with
// its choices: relaunch, open the settings (only where there are any), cancel.
void showScreenCaptureAlert();

// Opens the desktop's screen capture settings, where there are any.
void openScreenCaptureSettings();

// Starts this program again after one second and quits this instance.
void relaunch(const QString& executable = QCoreApplication::applicationFilePath());

} // namespace Permissions
