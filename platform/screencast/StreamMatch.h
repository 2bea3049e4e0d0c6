#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "core/Geometry.h"
#include "platform/screencast/ScreenCastSession.h"

// Which stream of a screen-cast session shows the monitor to record. The portal places each
// monitor stream by its position and size in the compositor's logical layout, the same
// coordinates Qt gives its screens on Wayland; the recording names its monitor by its frame in
// display-global points (the primary monitor's top-left corner is the origin). Whatever the
// layout (the primary monitor right of or below another, monitors of different scales), the
// monitor's place in the layout is its frame moved back by the primary's top-left corner there.
//
// Pure functions; any thread.
namespace StreamMatch {

/// The monitor's rectangle in the compositor's layout: its display-global frame, with
/// primaryTopLeft the primary monitor's top-left corner in the layout (Qt's global coordinates).
QRectF layoutRect(const Rect& displayFrame, QPointF primaryTopLeft) noexcept;

/// Whether the stream shows the monitor lying at `monitor` in the layout: its position and its
/// size there agree to within a point (rounding of scaled monitors). What a stream does not
/// say (a desktop that gives no position or size) does not count against it.
bool showsMonitor(const ScreenCastSession::Stream& stream, const QRectF& monitor) noexcept;

/// The first of the streams that shows the monitor, if any.
std::optional<std::size_t> streamShowing(const std::vector<ScreenCastSession::Stream>& streams,
                                         const QRectF& monitor) noexcept;

} // namespace StreamMatch
