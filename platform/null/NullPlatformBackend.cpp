/*
 * The null backend's refusals. Each one carries a reason for the user and is logged.
 */
#include "platform/null/NullPlatformBackend.h"

#include "platform/SystemLog.h"

QString NullGlobalShortcut::reason() {
    return QStringLiteral("Global shortcuts are not available on this desktop: Glimmerframe supports X11 only.");
}

// Ignores the key and modifiers. It stores the reason and logs again on every attempt.
bool NullGlobalShortcut::registerHotKey(std::uint32_t, std::uint32_t) {
    refusalReason_ = reason();
    SystemLog::write("global shortcut not registered: " + refusalReason_.toStdString());
    return false;
}

Qt::WindowFlags NullWindowSystem::aboveAllFlags(AboveAll kind) const {
    const Qt::WindowFlags above = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    // The toolbar panel gets Tool and WindowDoesNotAcceptFocus so it never takes the keyboard. The
    // overlay is a plain top-level window.
    if (kind == AboveAll::toolbarPanel) return Qt::Tool | above | Qt::WindowDoesNotAcceptFocus;
    return Qt::Window | above;
}

NullPlatformBackend::NullPlatformBackend(const QString& why) {
    SystemLog::write("no desktop backend (" + why.toStdString() +
                     "): the global shortcut, screen capture and window control are not available");
}

QStringList NullPlatformBackend::unavailable() const {
    // The capture sentence comes from the default-constructed capture service's error.
    return {NullGlobalShortcut::reason(), capture_.error().description,
            QStringLiteral("Window control (keyboard focus, windows above all others) is not available on this "
                           "desktop.")};
}
