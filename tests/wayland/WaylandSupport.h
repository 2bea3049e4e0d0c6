#pragma once

// Helpers of the tests that run in a headless Wayland session (tests/support/wayland-rig: GNOME
// or sway): which desktop it is, the portal's own view of the screen and the session's keys.

#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include "platform/portal/PortalScreenshot.h"
#include "support/QtTestSupport.h"
#include "wayland/WaylandPattern.h"

namespace waylandtest {

// The whole desktop through the portal, as any program gets it; empty on failure.
inline QImage portalScreenshot() {
    std::optional<QImage> taken;
    bool answered = false;
    QObject context;
    PortalScreenshot::take(QDBusConnection::sessionBus(), &context, [&](CaptureResult<QImage> result) {
        answered = true;
        if (result.isTaken()) taken = result.value();
    });
    waitUntil([&] { return answered; }, 20000);
    return taken.value_or(QImage());
}

enum class Desktop {
    gnome,
    sway
};

// The desktop the session runs (with-gnome.sh or with-sway.sh).
inline Desktop desktop() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("sway"), Qt::CaseInsensitive)
               ? Desktop::sway
               : Desktop::gnome;
}

// Presses a key chord in the session as a keyboard would ("ctrl+shift+print", "escape"): on
// GNOME through Mutter's remote desktop interface, on sway through a virtual keyboard (wtype).
inline bool pressKeys(const QString& chord) {
    QProcess keys;
    if (desktop() == Desktop::gnome) {
        keys.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GLIMMERFRAME_WAYLAND_RIG "/keys.py"), chord});
    } else {
        static const QMap<QString, QString> modifiers{{QStringLiteral("ctrl"), QStringLiteral("ctrl")},
                                                      {QStringLiteral("shift"), QStringLiteral("shift")},
                                                      {QStringLiteral("alt"), QStringLiteral("alt")},
                                                      {QStringLiteral("super"), QStringLiteral("logo")}};
        static const QMap<QString, QString> keysyms{{QStringLiteral("print"), QStringLiteral("Print")},
                                                    {QStringLiteral("escape"), QStringLiteral("Escape")},
                                                    {QStringLiteral("return"), QStringLiteral("Return")},
                                                    {QStringLiteral("shift"), QStringLiteral("Shift_L")}};
        QStringList parts = chord.toLower().split(u'+');
        const QString key = parts.takeLast();
        QStringList arguments;
        for (const QString& modifier : parts) arguments << QStringLiteral("-M") << modifiers.value(modifier, modifier);
        arguments << QStringLiteral("-k") << keysyms.value(key, key);
        for (auto it = parts.crbegin(); it != parts.crend(); ++it)
            arguments << QStringLiteral("-m") << modifiers.value(*it, *it);
        keys.start(QStringLiteral("wtype"), arguments);
    }
    return keys.waitForFinished(15000) && keys.exitStatus() == QProcess::NormalExit && keys.exitCode() == 0;
}

} // namespace waylandtest
