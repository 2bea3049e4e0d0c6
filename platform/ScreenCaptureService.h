#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "core/Geometry.h"
#include "platform/CaptureResult.h"
#include "platform/Expected.h"
#include "platform/ScreenCaptureError.h"

// The screen-capture service of the desktop: which displays and windows there are, and still
// images of them. The X11 implementation lives in platform/x11, the one that refuses everything
// in platform/null.
//
// Who calls it: the screen capturer (app/services) on the main thread and on the worker threads
// it starts, the screen list (Screen) on the main thread.
//
// Two kinds of call. The synchronous ones answer at once; X11 answers all of them at once, so
// the capture flow on X11 stays as direct as a function call (both monitors of a session in a
// few milliseconds). The request* calls are the ones a desktop portal (Wayland) answers later,
// after it has asked the user: a portal backend overrides them, answers the synchronous
// captureDisplay / captureWindow with notAvailable, lists no windows, and says so in
// capabilities(). Callers look at capabilities() and never assume a silent grab.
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

/// A still picture of one window.
struct WindowImage {
    QImage image;               ///< the window alone, at its native pixel size
    double pointPixelScale = 1; ///< pixels per point of the display the window is on
    Rect contentRect;           ///< what the image shows, display global points
};

/// What a capture service can do without asking the user.
struct ScreenCaptureCapabilities {
    bool silentDisplayCapture = false;   ///< captureDisplay answers at once, without asking anyone
    bool listsWindows = false;           ///< shareableContent lists the on-screen windows
    bool capturesCoveredWindows = false; ///< a window comes out whole where others cover it
    /// A recording's frames leave our own windows out (RecordingTarget::excludedWindows); where
    /// they cannot (a desktop portal's stream shows every window), the recording keeps its own
    /// windows off the recorded picture.
    bool recordingLeavesOutOwnWindows = false;

    friend bool operator==(const ScreenCaptureCapabilities&, const ScreenCaptureCapabilities&) = default;
};

class FrameSource;
class RestoreTokenStore;
struct RecordingTarget;

/// Thread safety: captureDisplay and captureWindow may be called from any thread, also
/// concurrently. shareableContent, displays, capabilities and the request* calls: main thread
/// (they consult the toolkit's screen list; a portal talks over the session bus).
class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;

    virtual ScreenCaptureCapabilities capabilities() const = 0;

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

    /// Sets up now what the first capture of each display would otherwise set up (buffers
    /// shared with the display server, made and paged in), so that the first capture after
    /// start is as quick as later ones; releaseBuffers keeps these. Any thread, not the main
    /// one (it waits for the display server).
    virtual void prepareBuffers() {}

    /// Pictures of the given displays, in the same order, as captureDisplay takes them; all or
    /// none (the first failure wins). `done` runs exactly once on the calling thread: before
    /// this returns where the service answers at once (the default: every display grabbed in
    /// parallel with captureDisplay), on a later turn of the event loop where it must ask.
    virtual void requestDisplayImages(const std::vector<CaptureDisplay>& displays,
                                      CaptureCallback<std::vector<QImage>> done);

    /// A picture of one window, as captureWindow takes it. `done` runs once on the thread of
    /// `context`, on a later turn, and not at all once `context` is gone. The default captures
    /// on a worker thread, so that the event loop goes on meanwhile.
    virtual void requestWindowImage(const CaptureWindow& window, QObject* context, CaptureCallback<WindowImage> done);

    /// The frames of a screen recording of the target (platform/FrameSource.h), not started yet.
    /// Any thread. The default: notAvailable.
    virtual Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target);

    /// Where a desktop that asks before each recording keeps the user's answer between runs
    /// (platform/screencast/RestoreTokenStore.h). Main thread, before the first recording; the
    /// default keeps nothing.
    virtual void useRestoreTokenStore(std::shared_ptr<RestoreTokenStore> store) { (void)store; }
};

/// captureDisplay for every display at once, one thread each; the first failure (in time) wins
/// and the grabs that have not begun yet are skipped. What requestDisplayImages does by default.
Expected<std::vector<QImage>, ScreenCaptureError>
captureDisplaysInParallel(ScreenCaptureService& service, const std::vector<CaptureDisplay>& displays);
