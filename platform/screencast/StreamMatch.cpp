/*
 * Finds the portal stream that shows a given monitor by comparing each stream's reported position
 * and size with the monitor's rectangle in the compositor's layout, which layoutRect derives from
 * the recording's display-global frame.
 */
#include "platform/screencast/StreamMatch.h"

#include <cmath>

#include "platform/DisplayCoordinates.h"

namespace StreamMatch {

QRectF layoutRect(const Rect& displayFrame, QPointF primaryTopLeft) noexcept {
    return DisplayCoordinates::qtFromDisplayGlobal(displayFrame, primaryTopLeft);
}

bool showsMonitor(const ScreenCastSession::Stream& stream, const QRectF& monitor) noexcept {
    // One point of slack either way: a monitor at x 1920.6 matches a stream at 1920, one at 1922
    // does not.
    const auto near = [](double a, int b) { return std::abs(a - b) <= 1.0; };
    if (stream.position && !(near(monitor.x(), stream.position->x()) && near(monitor.y(), stream.position->y())))
        return false;
    if (stream.size && !(near(monitor.width(), stream.size->width()) && near(monitor.height(), stream.size->height())))
        return false;
    return true;
}

std::optional<std::size_t> streamShowing(const std::vector<ScreenCastSession::Stream>& streams,
                                         const QRectF& monitor) noexcept {
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (showsMonitor(streams[i], monitor)) return i;
    return std::nullopt;
}

} // namespace StreamMatch
