#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ScreenCaptureService.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Coordinates.h"
#include "platform/x11/X11ImageGrab.h"
#include "platform/x11/X11Monitors.h"

// Screen capture on X11.
//
// Displays are RandR 1.5 monitors, so logical monitors set with `xrandr --setmonitor` count as
// displays; a monitor's pixels are read from its area of the root window through MIT-SHM (about
// 0.5 ms for 1920 x 1080; plain GetImage is several times slower and serves only where shared
// memory cannot be attached, such as a remote display). The root window never shows the cursor
// in such a read.
//
// A window is read from its Composite pixmap, which holds the whole window also where other
// windows cover it. The service redirects the root's children (automatic mode) when it starts
// and keeps the redirection for its lifetime, so create it early: a window that was covered at
// that moment is whole again once it has repainted. Under a window manager the pixmap is the
// frame's (the client window itself cannot be named). Without Composite, what the user sees of
// the window is read from the screen.
//
// Points: the toolkit's device-independent pixels (see X11Coordinates). The pixel scale of each
// monitor comes from a provider, by default Qt's device pixel ratio of the screen that shows it.
class X11ScreenCaptureService final : public ScreenCaptureService {
public:
    struct Options {
        bool useSharedMemory = true;
        bool useComposite = true;
        /// Pixels per point of a monitor. Default: Qt's screens, else 1. Asked on the main thread
        /// only; work on other threads uses the answers remembered from there.
        std::function<double(const X11Monitor&)> pixelScale;
    };

    /// Connects to displayName (nullptr: $DISPLAY).
    static Expected<std::unique_ptr<X11ScreenCaptureService>, ScreenCaptureError>
    create(Options options, const char* displayName = nullptr);
    static Expected<std::unique_ptr<X11ScreenCaptureService>, ScreenCaptureError> create();

    /// Silent display grabs and a window list always; covered windows whole with Composite.
    ScreenCaptureCapabilities capabilities() const override { return {true, true, composite_, true}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override;
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override;
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay& display) override;
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow& window) override;
    void releaseBuffers() override { grabber_.releaseKeptSegments(); }
    void prepareBuffers() override;
    /// An X11FrameSource on a connection of its own to the same display. Any thread.
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override;

    bool usesSharedMemory() const noexcept { return grabber_.usesSharedMemory(); }

    /// Qt's device pixel ratio for a monitor (1 without a matching screen). Main thread.
    static double qtPixelScale(const X11Monitor& monitor);

private:
    X11ScreenCaptureService(std::unique_ptr<X11Connection> connection, Options options, std::string displayName);

    struct MonitorLayout {
        std::vector<X11Monitor> monitors; ///< the primary first
        std::vector<X11Coordinates::MonitorSpace> spaces;
    };
    Expected<MonitorLayout, ScreenCaptureError> monitorLayout(bool withScales) const;
    static std::vector<CaptureDisplay> displaysOf(const MonitorLayout& layout);

    std::unique_ptr<X11Connection> connection_;
    Options options_;
    std::string displayName_; ///< empty: $DISPLAY
    X11ImageGrabber grabber_;
    bool composite_ = false;
    mutable std::mutex scaleMutex_;
    mutable std::map<uint32_t, double> knownScales_; ///< by monitor id, learnt on the main thread
};
