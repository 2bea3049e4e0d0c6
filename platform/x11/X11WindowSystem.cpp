#include "platform/x11/X11WindowSystem.h"

#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include "platform/x11/XcbUtil.h"

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

xcb_screen_t* defaultScreen(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem > 0 ? it.data : nullptr;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    auto attributes = xcbutil::reply(c, xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace

bool X11WindowSystem::compositingManagerRunning() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // The selection _NET_WM_CM_S0 is owned by the compositing manager of screen 0.
    static const char name[] = "_NET_WM_CM_S0";
    auto atom = xcbutil::reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), xcb_intern_atom_reply);
    if (!atom) return false;
    auto owner = xcbutil::reply(c, xcb_get_selection_owner(c, atom->atom), xcb_get_selection_owner_reply);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool X11WindowSystem::waitUntilGone(const std::vector<WId>& windows, int timeoutMs) {
    xcb_connection_t* c = connection();
    if (!c || windows.empty()) return true;
    // Replies come in request order, so the first answer already reflects every unmap the
    // toolkit sent before; the loop only guards against a server that is slow to settle.
    for (int waited = 0;; waited += 2) {
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(windows.size());
        for (const WId window : windows)
            cookies.push_back(xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)));
        bool anyViewable = false;
        for (const auto cookie : cookies) {
            auto attributes = xcbutil::reply(c, cookie, xcb_get_window_attributes_reply);
            anyViewable = anyViewable || (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
        }
        if (!anyViewable) return true;
        if (waited >= timeoutMs) return false;
        QThread::msleep(2);
    }
}

WId X11WindowSystem::focusedWindow() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    auto focus = xcbutil::reply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
    if (!focus) return 0;
    const xcb_screen_t* screen = defaultScreen(c);
    const xcb_window_t window = focus->focus;
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || (screen && window == screen->root)) return 0;
    return window;
}

void X11WindowSystem::focus(WId window) {
    xcb_connection_t* c = connection();
    if (!c || window == 0) return;
    xcbutil::check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME));
}

void X11WindowSystem::restoreFocus(WId window) {
    xcb_connection_t* c = connection();
    const auto id = static_cast<xcb_window_t>(window);
    if (!c || window == 0 || !viewable(c, id)) return;
    // Checked, so that an error (the window went away in between) is ours to drop and never
    // reaches the toolkit's event queue.
    xcbutil::check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME));
}

Qt::WindowFlags X11WindowSystem::aboveAllFlags(AboveAll kind) const {
    const Qt::WindowFlags unmanaged =
        Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    switch (kind) {
    case AboveAll::overlay:
        return Qt::Window | unmanaged;
    case AboveAll::toolbarPanel:
        return Qt::Tool | unmanaged | Qt::WindowDoesNotAcceptFocus;
    }
    return Qt::Window | unmanaged;
}
