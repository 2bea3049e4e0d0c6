#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QRect>

#include "platform/WindowSystem.h"

// The window system on X11, through the toolkit's own connection, so that every request is
// ordered after the ones the toolkit made for our windows (map, unmap, focus). Without an X11
// connection in the toolkit each call does nothing. Main thread only.
//
// Windows that stay above everything bypass the window manager: no decoration, on every
// workspace, in no taskbar or window switcher, above every managed window (panels and
// full-screen windows included), stacked by the order of showing.
//
// Frozen backgrounds are pixmaps of the server: the root window's pixels under the window,
// copied by the server (child windows included) and darkened there with XRender. They need the
// RENDER extension and a window of the root's depth whose pixels are 32-bit words 0x00RRGGBB in
// the host's byte order, the same as Format_RGB32 (what Xorg and Xvfb use at depth 24).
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
    bool freezeBackground(const std::vector<WId>& windows, double dimming) override;
    // A pixmap of the window's depth (24: RGB32, 32: premultiplied ARGB32, 8 bits a channel)
    // becomes its background until mapTogether has mapped it.
    bool setFirstPicture(WId window, const QImage& picture) override;
    void mapTogether(const std::vector<WId>& windows) override;
    void showBackground(WId window, const QRegion& pixels) override;
    void putImage(WId window, const QImage& image, QPoint at) override;

private:
    // Draws the frozen pictures asked for since the last call: the screen copied into each
    // pixmap and darkened there.
    void drawFrozen();

    // Hands a band of an image to the server through shared memory; false where it cannot.
    bool putShared(std::uint32_t window, const QImage& image, int firstRow, int rows, QPoint at);

    // A graphics context of the root's depth for putImage, made once.
    std::uint32_t gc_ = 0;
    // A shared-memory segment for the larger images putImage sends (the server copies from it
    // instead of reading them from the socket), attached on first use and kept; busy: the
    // server may not have read the last image yet.
    struct Staging {
        std::uint32_t segment = 0;
        void* data = nullptr;
        bool busy = false;
        bool unavailable = false;
    };
    Staging staging_;
    // Frozen backgrounds made and set, their pixels drawn by the next mapTogether.
    struct PendingFreeze {
        std::uint32_t pixmap = 0;
        std::uint32_t gc = 0;
        std::uint32_t picture = 0;
        QRect area; // root pixels
        std::uint16_t alpha = 0;
    };
    std::vector<PendingFreeze> pendingFreezes_;
    // Windows whose background is a first picture, given back to none once mapped.
    std::vector<std::uint32_t> firstPictures_;
    // The XRender picture format of the root's visual (0: none), once asked.
    std::optional<std::uint32_t> pictureFormat_;
};
