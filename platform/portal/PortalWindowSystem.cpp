/*
 * Activates one of our own top-level windows by its id, and gives the flags for windows kept above
 * all others.
 */
#include "platform/portal/PortalWindowSystem.h"

#include <QGuiApplication>
#include <QWindow>

void PortalWindowSystem::focus(WId window) {
    if (!window) return;
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        // handle() first: winId() would create a native window for one that has none.
        if (candidate->handle() && candidate->winId() == window) {
            candidate->requestActivate();
            return;
        }
    }
}

Qt::WindowFlags PortalWindowSystem::aboveAllFlags(AboveAll kind) const {
    const Qt::WindowFlags above = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (kind == AboveAll::toolbarPanel) return Qt::Tool | above | Qt::WindowDoesNotAcceptFocus;
    return Qt::Window | above;
}
