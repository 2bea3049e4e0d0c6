#pragma once

#include "platform/WindowSystem.h"

// The window system on X11, through the toolkit's own connection, so that every request is
// ordered after the ones the toolkit made for our windows (map, unmap, focus). Without an X11
// connection in the toolkit each call does nothing. Main thread only.
//
// Windows that stay above everything bypass the window manager: no decoration, on every
// workspace, in no taskbar or window switcher, above every managed window (panels and
// full-screen windows included), stacked by the order of showing.
class X11WindowSystem final : public WindowSystem {
public:
    // Whether a compositing manager owns the selection _NET_WM_CM_S0 of screen 0.
    bool compositingManagerRunning() override;
    // Asks the server for the windows' map state until none is viewable.
    bool waitUntilGone(const std::vector<WId>& windows, int timeoutMs = 200) override;
    // 0 also when the focus is on the root window (the pointer decides).
    WId focusedWindow() override;
    // The toolkit's own request carries the time of the last event it saw, which the server
    // ignores when the focus changed since (the key that opened the session was taken by the
    // shortcut's filter and never told the toolkit its time): this one asks for "now".
    void focus(WId window) override;
    void restoreFocus(WId window) override;
    Qt::WindowFlags aboveAllFlags(AboveAll kind) const override;
};
