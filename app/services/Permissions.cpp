#include "app/services/Permissions.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>

#include "app/services/Alerts.h"
#include "app/services/SingleInstance.h"
#include "platform/SystemLog.h"

namespace Permissions {

namespace {

// Capture works when the monitors can be listed.
bool monitorsListable() { return !QGuiApplication::screens().isEmpty(); }

} // namespace

std::optional<bool>& lastKnownScreenCapture() {
    static std::optional<bool> value;
    return value;
}

bool screenCaptureLooksAvailable() { return monitorsListable(); }

bool checkScreenCapture() {
    if (!monitorsListable()) return false;
    lastKnownScreenCapture() = true;
    return true;
}

void showScreenCaptureAlert() {
    // These texts name the settings of a desktop that asks for the permission;
    // X11 never refuses, so only a portal backend will show them.
    const AlertRequest request{
        QStringLiteral("Glimmerframe needs Screen Recording permission"),
        QStringLiteral(
            "Turn on Glimmerframe in System Settings \u2192 Privacy & Security \u2192 Screen & System Audio "
            "Recording.\n\nIf it's already on, quit and reopen Glimmerframe so macOS applies the permission."),
        {QStringLiteral("Quit & Reopen Glimmerframe"), QStringLiteral("Open System Settings"),
         QStringLiteral("Cancel")},
    };
    switch (Alerts::run(request)) {
    case 0:
        relaunch();
        break;
    case 1:
        openScreenCaptureSettings();
        break;
    default:
        break;
    }
}

void openScreenCaptureSettings() {
    SystemLog::write("X11 has no screen recording permission to change; no settings to open");
}

void relaunch(const QString& executable) {
    // The path travels as the script's $0, never inside the script's text, so
    // blanks, quotes or "$(...)" in it are only characters of a file name.
    // A failed start is ignored: the user can start the program by hand.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$0\""), executable});
    // However long quitting takes, the new instance must not find us still running and hand
    // itself over to a process on its way out.
    SingleInstance::releaseName();
    QCoreApplication::quit();
}

} // namespace Permissions
