#pragma once

#include "platform/WindowSystem.h"

// The window system of a Wayland desktop as a client sees it: the compositor owns the keyboard
// focus and the placement of windows. Our own windows are asked to take the focus (the
// compositor decides), overlays fill their screen as full-screen windows, and the display
// server keeps no pictures for us (the toolkit paints everything). Main thread.
class PortalWindowSystem final : public WindowSystem {
public:
    bool compositingManagerRunning() override { return true; }
    // The toolkit destroys a hidden window's surface at once; nothing to wait for.
    bool waitUntilGone(const std::vector<WId>&, int) override { return true; }
    WId focusedWindow() override { return 0; }
    void focus(WId window) override;
    void restoreFocus(WId) override {}
    Qt::WindowFlags aboveAllFlags(AboveAll kind) const override;
    bool overlaysFillScreen() const override { return true; }
};
