/*
 * Converts rectangles of X11 root pixels into display global points and pairs X11 monitors with
 * toolkit screens. monitorIndexFor picks the monitor a rectangle belongs to. displayGlobalRect
 * scales the rectangle about that monitor's top-left corner and then shifts it by the primary
 * monitor's corner. matchToolkitScreen compares a monitor's root area with each screen's toolkit
 * geometry scaled back to device pixels. The functions keep no state.
 */
#include "platform/x11/X11Coordinates.h"

#include <cmath>
#include <cstdlib>

namespace X11Coordinates {

namespace {

// A zero or negative scale falls back to 1, so the divisions below never divide by zero or flip a
// sign.
double scaleOf(const MonitorSpace& monitor) noexcept { return monitor.pixelScale > 0 ? monitor.pixelScale : 1; }

// The product is taken in 64 bits so a large intersection cannot overflow int; an empty rectangle
// counts as 0.
long long area(const QRect& r) noexcept { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

} // namespace

Rect displayGlobalFrame(const MonitorSpace& monitor, QPoint primaryTopLeft) noexcept {
    return displayGlobalRect(monitor.rootRect, monitor, primaryTopLeft);
}

std::optional<std::size_t> monitorIndexFor(const QRect& rootRect, const std::vector<MonitorSpace>& monitors) noexcept {
    // The centre is kept at half-pixel precision: (0,0,101,50) has its centre at (50.5, 25). The
    // test below is half-open, so a centre lying exactly on the edge two monitors share belongs to
    // the right or lower one.
    const double cx = rootRect.x() + rootRect.width() / 2.0;
    const double cy = rootRect.y() + rootRect.height() / 2.0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const QRect& m = monitors[i].rootRect;
        if (cx >= m.x() && cx < m.x() + m.width() && cy >= m.y() && cy < m.y() + m.height()) return i;
    }
    // This fallback runs when the centre lies in no monitor. Because bestArea starts at 0, a
    // rectangle touching no monitor gives none; the strict > keeps the earliest monitor on a tie.
    std::optional<std::size_t> best;
    long long bestArea = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const long long shared = area(rootRect.intersected(monitors[i].rootRect));
        if (shared > bestArea) {
            bestArea = shared;
            best = i;
        }
    }
    return best;
}

Rect displayGlobalRect(const QRect& rootRect, const MonitorSpace& monitor, QPoint primaryTopLeft) noexcept {
    const double s = scaleOf(monitor);
    const QPoint origin = monitor.rootRect.topLeft();
    // The monitor's corner stays unscaled and only the offset from it is divided. Example: monitor
    // at root (1920,0) with scale 2, rectangle at (2120,100) sized 400x200, primary at (0,0): x =
    // 1920 + 200/2 = 2020, y = 50, size 200x100.
    return {origin.x() + (rootRect.x() - origin.x()) / s - primaryTopLeft.x(),
            origin.y() + (rootRect.y() - origin.y()) / s - primaryTopLeft.y(), rootRect.width() / s,
            rootRect.height() / s};
}

Rect displayGlobalRect(const QRect& rootRect, const std::vector<MonitorSpace>& monitors,
                       std::size_t primaryIndex) noexcept {
    // With no monitors, root pixels pass through unscaled.
    if (monitors.empty())
        return {double(rootRect.x()), double(rootRect.y()), double(rootRect.width()), double(rootRect.height())};
    // A primary index out of range falls back to the first monitor.
    if (primaryIndex >= monitors.size()) primaryIndex = 0;
    const std::size_t index = monitorIndexFor(rootRect, monitors).value_or(primaryIndex);
    return displayGlobalRect(rootRect, monitors[index], monitors[primaryIndex].rootRect.topLeft());
}

std::optional<std::size_t> matchToolkitScreen(const QString& monitorName, const QRect& monitorRootRect,
                                              const std::vector<ToolkitScreen>& screens) noexcept {
    // Corners must match exactly, but sizes are compared in device pixels within 1 pixel to absorb
    // rounding at fractional ratios. Example: a 1280x720 screen at ratio 1.5 matches a 1920x1080
    // root area.
    const auto showsArea = [&](const ToolkitScreen& screen) {
        const double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
        return screen.geometry.topLeft() == monitorRootRect.topLeft() &&
               std::abs(std::lround(screen.geometry.width() * ratio) - monitorRootRect.width()) <= 1 &&
               std::abs(std::lround(screen.geometry.height() * ratio) - monitorRootRect.height()) <= 1;
    };
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].name == monitorName && showsArea(screens[i])) return i;
    }
    // The name only breaks ties: a screen with the same area but another name is accepted in this
    // second pass.
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (showsArea(screens[i])) return i;
    }
    return std::nullopt;
}

} // namespace X11Coordinates
