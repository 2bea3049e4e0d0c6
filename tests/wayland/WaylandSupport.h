#pragma once

// Helpers of the tests that run in a headless GNOME session (tests/support/wayland-rig): the
// portal's own view of the screen and the session's keys.

#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>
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

// Presses a key chord in the session as a keyboard would ("ctrl+shift+print", "escape").
inline bool pressKeys(const QString& chord) {
    QProcess keys;
    keys.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GLIMMERFRAME_WAYLAND_RIG "/keys.py"), chord});
    return keys.waitForFinished(15000) && keys.exitCode() == 0;
}

} // namespace waylandtest
