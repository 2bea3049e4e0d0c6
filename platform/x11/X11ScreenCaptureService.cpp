/*
 * Implements X11 screen capture on a connection of the service's own. Monitors from readMonitors
 * become displays, windows from readWindows become shareable content, and pixels are read by the
 * X11ImageGrabber either from the root window or from a window's Composite pixmap. Each capture
 * re-reads the monitor list, so it follows the server's current layout. Pixel scales are asked of
 * the options' provider only on the main thread and cached by monitor id under scaleMutex_, for
 * other threads to reuse. Composite redirection is requested once in the constructor, and whether
 * it succeeded decides captureWindow's path.
 */
#include "platform/x11/X11ScreenCaptureService.h"

#include <cmath>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <xcb/composite.h>

#include "platform/FrameSource.h"
#include "platform/x11/X11FrameSource.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/XcbUtil.h"

namespace {

// With no application object, every thread counts as the main thread.
bool onMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

ScreenCaptureError displayGone() {
    return {ScreenCaptureError::noSuchDisplay, QStringLiteral("The display is no longer available.")};
}

/// The pixmap that Composite keeps of a redirected window, freed when done.
class NamedPixmap {
public:
    // The id is generated first and named in a checked request. On error pixmap_ becomes 0:
    // callers read that through get() as "no pixmap", and the destructor skips the free.
    NamedPixmap(xcb_connection_t* c, xcb_window_t window) : connection_(c), pixmap_(xcb_generate_id(c)) {
        if (xcbutil::check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap_))) pixmap_ = 0;
    }
    ~NamedPixmap() {
        // The free is sent checked and its reply is discarded, so an error from it is dropped
        // instead of being queued.
        if (pixmap_) xcb_discard_reply(connection_, xcb_free_pixmap_checked(connection_, pixmap_).sequence);
    }
    NamedPixmap(const NamedPixmap&) = delete;
    NamedPixmap& operator=(const NamedPixmap&) = delete;

    xcb_pixmap_t get() const noexcept { return pixmap_; }

private:
    xcb_connection_t* connection_;
    xcb_pixmap_t pixmap_;
};

} // namespace

Expected<std::unique_ptr<X11ScreenCaptureService>, ScreenCaptureError>
X11ScreenCaptureService::create(Options options, const char* displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return makeUnexpected(std::move(connection).error());
    // The stored displayName_ is empty when nullptr was passed; makeFrameSource hands it on
    // unchanged.
    return std::unique_ptr<X11ScreenCaptureService>(new X11ScreenCaptureService(
        std::move(connection).value(), std::move(options), displayName ? std::string(displayName) : std::string()));
}

Expected<std::unique_ptr<X11ScreenCaptureService>, ScreenCaptureError> X11ScreenCaptureService::create() {
    return create(Options{});
}

X11ScreenCaptureService::X11ScreenCaptureService(std::unique_ptr<X11Connection> connection, Options options,
                                                 std::string displayName)
    : connection_(std::move(connection)), options_(std::move(options)), displayName_(std::move(displayName)),
      grabber_(*connection_, options_.useSharedMemory) {
    // An empty provider gets the Qt default, so monitorLayout can call pixelScale without checking
    // it.
    if (!options_.pixelScale) options_.pixelScale = &X11ScreenCaptureService::qtPixelScale;
    if (options_.useComposite && connection_->hasComposite()) {
        xcb_connection_t* c = connection_->get();
        // Automatic mode: the server keeps drawing the screen itself, we only gain the pixmaps.
        // Refused only if someone else asked for it in a way that conflicts; reading a pixmap
        // then fails and the window is read from the screen.
        composite_ = !xcbutil::check(
            c, xcb_composite_redirect_subwindows_checked(c, connection_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }
}

double X11ScreenCaptureService::qtPixelScale(const X11Monitor& monitor) {
    // Without a QGuiApplication there are no screens to match, so every monitor's scale is 1.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1;
    std::vector<X11Coordinates::ToolkitScreen> screens;
    const QList<QScreen*> qtScreens = QGuiApplication::screens();
    for (const QScreen* screen : qtScreens)
        screens.push_back({screen->name(), screen->geometry(), screen->devicePixelRatio()});
    const auto match = X11Coordinates::matchToolkitScreen(monitor.name, monitor.rootRect, screens);
    // A monitor that matches no Qt screen gets 1.
    return match ? screens[*match].devicePixelRatio : 1;
}

Expected<X11ScreenCaptureService::MonitorLayout, ScreenCaptureError>
X11ScreenCaptureService::monitorLayout(bool withScales) const {
    auto monitors = readMonitors(*connection_);
    if (!monitors) return makeUnexpected(std::move(monitors).error());
    MonitorLayout layout;
    layout.monitors = std::move(monitors).value();
    // When scales are not wanted or this is not the main thread, cached values are used. A monitor
    // never seen on the main thread gets 1.
    const bool ask = withScales && onMainThread();
    // Held for the whole loop, since the main thread writes knownScales_ while other threads read
    // it.
    std::lock_guard lock(scaleMutex_);
    for (const X11Monitor& monitor : layout.monitors) {
        double scale = 1;
        if (ask) {
            scale = options_.pixelScale(monitor);
            // !(scale > 0) also catches NaN. A provider answer of 0, -2 or NaN becomes 1, and that
            // 1 is what gets cached.
            if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
            knownScales_[monitor.id] = scale;
        } else if (const auto known = knownScales_.find(monitor.id); known != knownScales_.end()) {
            scale = known->second;
        }
        layout.spaces.push_back({monitor.rootRect, scale});
    }
    return layout;
}

std::vector<CaptureDisplay> X11ScreenCaptureService::displaysOf(const MonitorLayout& layout) {
    std::vector<CaptureDisplay> displays;
    // readMonitors never returns an empty list and puts the primary first, so every display frame
    // is placed relative to the primary's top-left corner.
    const QPoint primaryTopLeft = layout.monitors.front().rootRect.topLeft();
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const X11Monitor& monitor = layout.monitors[i];
        // spaces was filled in the same order as monitors, so index i refers to the same monitor
        // in both.
        displays.push_back({monitor.id, X11Coordinates::displayGlobalFrame(layout.spaces[i], primaryTopLeft),
                            layout.spaces[i].pixelScale, monitor.name});
    }
    return displays;
}

Expected<std::vector<CaptureDisplay>, ScreenCaptureError> X11ScreenCaptureService::displays() {
    // true: scales are asked fresh when on the main thread.
    auto layout = monitorLayout(true);
    if (!layout) return makeUnexpected(std::move(layout).error());
    return displaysOf(*layout);
}

Expected<ShareableContent, ScreenCaptureError> X11ScreenCaptureService::shareableContent() {
    auto layout = monitorLayout(true);
    if (!layout) return makeUnexpected(std::move(layout).error());
    // Window rectangles are converted with the same layout that produced the displays, so both
    // share one coordinate space.
    auto windows = readWindows(*connection_);
    if (!windows) return makeUnexpected(std::move(windows).error());

    ShareableContent content;
    content.displays = displaysOf(*layout);
    for (const X11Window& window : *windows) {
        content.windows.push_back({window.id, X11Coordinates::displayGlobalRect(window.rootRect, layout->spaces, 0),
                                   window.layer, window.opacity});
    }
    return content;
}

Expected<QImage, ScreenCaptureError> X11ScreenCaptureService::captureDisplay(const CaptureDisplay& display) {
    // Monitors are re-read so that a display whose monitor has since disappeared reports
    // displayGone instead of grabbing stale geometry.
    auto monitors = readMonitors(*connection_);
    if (!monitors) return makeUnexpected(std::move(monitors).error());
    const X11Monitor* monitor = nullptr;
    for (const X11Monitor& m : *monitors) {
        // Matching is by name atom, so the display is found again as long as a monitor with that
        // name still exists.
        if (m.id == display.displayID) monitor = &m;
    }
    if (!monitor) return makeUnexpected(displayGone());

    const xcb_screen_t& screen = connection_->screen();
    const QRect rootBounds(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    // Only the part inside the root window can be read. For example, a 1920x1080 monitor at
    // (3000,0) on a 4000-wide root gives area (3000,0,1000,1080).
    const QRect area = monitor->rootRect.intersected(rootBounds);
    if (area.isEmpty()) return makeUnexpected(displayGone());
    auto image = grabber_.grab(connection_->root(), area, screen.root_depth, screen.root_visual, false);
    // A grab error, or a monitor that lies entirely inside the root, returns the grab as it is.
    if (!image || area == monitor->rootRect) return image;

    // A monitor reaching past the root window: what lies outside is black.
    QImage whole(monitor->rootRect.size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    QPainter painter(&whole);
    // The grabbed part is placed at its offset within the monitor. In the example the offset is
    // (0,0), so the right 920 columns stay black.
    painter.drawImage(area.topLeft() - monitor->rootRect.topLeft(), *image);
    painter.end();
    return whole;
}

void X11ScreenCaptureService::prepareBuffers() {
    auto monitors = readMonitors(*connection_);
    // A failed read leaves the buffers as they are; the error comes back from the next capture
    // instead.
    if (!monitors) return;
    const xcb_screen_t& screen = connection_->screen();
    const QRect rootBounds(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    std::vector<QRect> areas;
    for (const X11Monitor& monitor : *monitors) {
        const QRect area = monitor.rootRect.intersected(rootBounds);
        if (!area.isEmpty()) areas.push_back(area);
    }
    // Prepares buffers for the same clipped areas that captureDisplay will grab, skipping monitors
    // that lie wholly outside the root.
    grabber_.prepare(connection_->root(), areas, screen.root_depth, screen.root_visual);
}

Expected<WindowImage, ScreenCaptureError> X11ScreenCaptureService::captureWindow(const CaptureWindow& window) {
    // The window is located before the layout is read, so a vanished window is reported as such
    // even if the layout read would also fail.
    auto location = locateWindow(*connection_, window.windowID);
    if (!location) return makeUnexpected(std::move(location).error());
    auto layout = monitorLayout(true);
    if (!layout) return makeUnexpected(std::move(layout).error());

    const auto scaleFor = [&](const QRect& rootRect) {
        const auto index = X11Coordinates::monitorIndexFor(rootRect, layout->spaces);
        // A window on no monitor takes the scale of index 0, which is the primary.
        return layout->spaces[index.value_or(0)].pixelScale;
    };

    if (composite_) {
        // The pixmap is named for this capture only and freed when this block ends. If naming
        // failed, get() is 0 and the code falls through to reading the screen.
        const NamedPixmap pixmap(connection_->get(), location->frame);
        if (pixmap.get()) {
            // Reads only the window's visible area, shadow excluded and relative to the frame, at
            // the frame's own depth and visual, because the pixmap belongs to the frame.
            auto image = grabber_.grab(pixmap.get(), location->areaInFrame, location->depth, location->visual, true);
            if (!image) return makeUnexpected(std::move(image).error());
            const QRect rootRect = location->areaRootRect();
            return WindowImage{std::move(image).value(), scaleFor(rootRect),
                               X11Coordinates::displayGlobalRect(rootRect, layout->spaces, 0)};
        }
    }

    // Without a pixmap: what the screen shows there.
    const xcb_screen_t& screen = connection_->screen();
    // The root window shows only what is on top, so covering windows appear in this image; parts
    // off the root are cut away.
    const QRect visible =
        location->areaRootRect().intersected(QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels));
    if (visible.isEmpty()) {
        return makeUnexpected(
            ScreenCaptureError{ScreenCaptureError::noSuchWindow, QStringLiteral("The window is not on any display.")});
    }
    auto image = grabber_.grab(connection_->root(), visible, screen.root_depth, screen.root_visual, false);
    if (!image) return makeUnexpected(std::move(image).error());
    return WindowImage{std::move(image).value(), scaleFor(visible),
                       X11Coordinates::displayGlobalRect(visible, layout->spaces, 0)};
}

Expected<std::unique_ptr<FrameSource>, ScreenCaptureError>
X11ScreenCaptureService::makeFrameSource(const RecordingTarget& target) {
    // The frame source opens its own connection from displayName_, so it does not use connection_
    // and can be created on any thread.
    return std::unique_ptr<FrameSource>(
        new X11FrameSource(target, {options_.useSharedMemory, options_.useComposite}, displayName_));
}
