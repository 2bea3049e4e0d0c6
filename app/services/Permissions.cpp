#include "app/services/Permissions.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>

#include "app/services/Alerts.h"
#include "app/services/SingleInstance.h"
#include "core/PlatformWords.h"
#include "platform/SystemLog.h"

namespace Permissions {

namespace {

// Capture works when the monitors can be listed.
bool monitorsListable() { return !QGuiApplication::screens().isEmpty(); }

DesktopWords x11Words() {
    DesktopWords words;
    words.available = QString::fromUtf8(PlatformWords::screenCaptureAvailable);
    words.unavailable = QString::fromUtf8(PlatformWords::screenCaptureUnavailable);
    words.help = QString::fromUtf8(PlatformWords::screenCaptureHelp);
    words.refused = QString::fromUtf8(PlatformWords::screenCaptureRefused);
    words.refusedAdvice = QString::fromUtf8(PlatformWords::screenCaptureRefusedAdvice);
    return words;
}

DesktopWords& currentWords() {
    static DesktopWords words = x11Words();
    return words;
}

} // namespace

const DesktopWords& desktopWords() { return currentWords(); }

void setDesktopWords(DesktopWords words) { currentWords() = std::move(words); }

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

bool hasScreenCaptureSettings() {
    // X11 asks no permission to capture, so there is no such setting to show.
    return !desktopWords().settingsButton.isEmpty() && desktopWords().openSettings;
}

void showScreenCaptureAlert() {
    // A capture service reports a refusal where the desktop asks permission;
    // X11 never refuses, so here the alert says what else can stop a capture.
    const QString reopen = QStringLiteral("Quit & Reopen Glimmerframe");
    const QString settings = desktopWords().settingsButton;
    QStringList buttons{reopen};
    if (hasScreenCaptureSettings()) buttons << settings;
    buttons << QStringLiteral("Cancel");
    const AlertRequest request{
        desktopWords().refused,
        desktopWords().refusedAdvice,
        buttons,
    };
    const int choice = Alerts::run(request);
    if (choice < 0 || choice >= buttons.size()) return;
    if (buttons[choice] == reopen)
        relaunch();
    else if (buttons[choice] == settings)
        openScreenCaptureSettings();
}

void openScreenCaptureSettings() {
    if (desktopWords().openSettings) return desktopWords().openSettings();
    SystemLog::write("X11 has no screen capture permission to change; no settings to open");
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
