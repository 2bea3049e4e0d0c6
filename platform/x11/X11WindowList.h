#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QRect>

#include <xcb/xcb.h>

#include "platform/Expected.h"
#include "platform/ScreenCaptureService.h"
#include "platform/x11/X11Connection.h"

/// A window as the user sees it, in root pixels.
struct X11Window {
    xcb_window_t id = 0;    ///< the client window (what the window manager lists)
    xcb_window_t frame = 0; ///< its top-level ancestor: the window manager's frame, or itself
    QRect rootRect;         ///< the frame with its border, less any client-side shadow
    int layer = WindowLayer::normal;
    std::optional<double> opacity;
};

/// The on-screen windows, front-most first.
///
/// With an EWMH window manager the windows are its clients (_NET_CLIENT_LIST_STACKING), each
/// placed where its frame is in the root window's stacking order, plus the mapped
/// override-redirect windows, which the window manager does not list. Without one, the mapped
/// children of the root window. The root's own stacking order is what the user sees, so it
/// decides the order in both cases.
Expected<std::vector<X11Window>, ScreenCaptureError> readWindows(const X11Connection& connection);

/// Where to find a window's pixels.
struct X11WindowLocation {
    xcb_window_t frame = 0;
    QRect frameRootRect; ///< the frame's outer rectangle (border included), root pixels
    QRect areaInFrame;   ///< the part to capture, in the frame pixmap's coordinates
    uint8_t depth = 0;
    xcb_visualid_t visual = 0;

    QRect areaRootRect() const { return areaInFrame.translated(frameRootRect.topLeft()); }
};

/// Finds the frame of a window and the area the user sees of it; fails with noSuchWindow when
/// the window is gone or not mapped.
Expected<X11WindowLocation, ScreenCaptureError> locateWindow(const X11Connection& connection, xcb_window_t window);

/// Window types that decide the layer (_NET_WM_WINDOW_TYPE).
enum class X11WindowType {
    none,
    normal,
    dialog,
    utility,
    toolbar,
    splash,
    desktop,
    dock,
    notification,
    menu
};

/// The layer of a window of this type; override-redirect windows are never on the normal layer.
int windowLayer(bool overrideRedirect, X11WindowType type) noexcept;

/// The area the user sees of a window whose frame has the outer rectangle frameRect and whose
/// client lies at clientRect, both in the same coordinates: the whole frame, or, where the
/// client draws its own shadow (_GTK_FRAME_EXTENTS left, right, top, bottom), the client less
/// that shadow.
QRect visibleWindowArea(const QRect& frameRect, const QRect& clientRect,
                        const std::optional<std::array<uint32_t, 4>>& clientShadow) noexcept;
