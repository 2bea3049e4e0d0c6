#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QString>

#include "core/Geometry.h"
#include "platform/Expected.h"

// The screen-capture service of the desktop: which displays and windows there are, and still
// images of them. The X11 implementation lives in platform/x11; a portal (Wayland) one can sit
// beside it.
//
// Coordinates: "display global" space, in points, with the origin at the top-left corner of the
// primary display and y growing downwards. A point is what the toolkit calls a device-independent
// pixel: pixels = points x the display's pointPixelScale.

/// One monitor. displayID is the number that the screens of the user interface carry for it.
struct CaptureDisplay {
    uint32_t displayID = 0;
    Rect frame;                 ///< display global, points
    double pointPixelScale = 1; ///< pixels per point
    QString name;               ///< the monitor's name ("DP-1", "LEFT", ...)

    friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

/// Window layers. Normal application windows (dialogs included) are on layer 0; everything
/// that floats above or lies below them is not.
namespace WindowLayer {
constexpr int desktop = -1000;
constexpr int normal = 0;
constexpr int dock = 20; ///< docks and desktop panels
constexpr int notification = 25;
constexpr int popUpMenu = 101;         ///< menus, tooltips, combo-box lists, drag icons
constexpr int overrideRedirect = 1000; ///< windows that bypass the window manager (overlays, ...)
} // namespace WindowLayer

/// One on-screen window, as the user sees it: frame = the window manager's frame around it.
struct CaptureWindow {
    uint32_t windowID = 0;
    Rect frame; ///< display global, points
    int layer = WindowLayer::normal;
    std::optional<double> opacity; ///< 0...1, absent when the window does not say

    friend bool operator==(const CaptureWindow&, const CaptureWindow&) = default;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays; ///< the primary display first
    std::vector<CaptureWindow> windows;   ///< on-screen windows, front-most first
};

/// A failure of the capture service, with a description for the user.
struct ScreenCaptureError {
    /// The user has not allowed this program to record the screen. X11 never refuses; a
    /// portal backend reports refusals with this code.
    static constexpr int permissionDeniedCode = -3801;

    enum Code : int {
        permissionDenied = permissionDeniedCode,
        connectionFailed = 1, ///< no display server to talk to
        noSuchDisplay = 2,
        noSuchWindow = 3,      ///< gone, or not on screen any more
        grabFailed = 4,        ///< the server refused to hand out the pixels
        unsupportedFormat = 5, ///< a pixel layout this program cannot read
    };

    int code = grabFailed;
    QString description;

    bool isPermissionDenied() const noexcept { return code == permissionDeniedCode; }
    friend bool operator==(const ScreenCaptureError&, const ScreenCaptureError&) = default;
};

/// A still picture of one window.
struct WindowImage {
    QImage image;               ///< the window alone, at its native pixel size
    double pointPixelScale = 1; ///< pixels per point of the display the window is on
    Rect contentRect;           ///< what the image shows, display global points
};

/// Thread safety: captureDisplay and captureWindow may be called from any thread, also
/// concurrently. shareableContent and displays consult the toolkit's screen list: call them on
/// the main thread.
class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;

    /// The displays and the on-screen windows (desktop windows included).
    virtual Expected<ShareableContent, ScreenCaptureError> shareableContent() = 0;

    /// The displays alone (cheaper than shareableContent).
    virtual Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() = 0;

    /// The whole display at its native pixel size, without the cursor: Format_RGB32.
    virtual Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay& display) = 0;

    /// The window alone, also where others cover it, without any shadow.
    virtual Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow& window) = 0;

    /// Lets go of what is kept to make the next capture faster (buffers shared with the
    /// display server); the next capture sets it up again. Not during a capture.
    virtual void releaseBuffers() {}
};
