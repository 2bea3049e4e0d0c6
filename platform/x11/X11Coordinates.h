#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <QRect>
#include <QString>

#include "core/Geometry.h"

// The one place where X11 and toolkit coordinates meet the program's own spaces.
//
// - Root pixels: X11, origin at the root window's top-left, y down, device pixels.
// - Toolkit global: Qt's device-independent pixels. Qt keeps each screen's top-left corner at
//   its root pixel position and divides only the size by the screen's pixel ratio; a position on
//   a screen is scaled about that corner. (With a ratio above 1 the screens therefore do not
//   touch in this space; nothing that Qt reports ever lies in the gaps.)
// - Display global: points, toolkit global moved so that the primary display's top-left corner
//   is the origin; y down.
// - AppKit global: points, y up from the bottom edge of the primary display.
// Between the last three: DisplayCoordinates, which knows nothing of X11.
namespace X11Coordinates {

/// A monitor's area of the root window and its pixels per point.
struct MonitorSpace {
    QRect rootRect;
    double pixelScale = 1;
};

/// The monitor's frame in display global points; primaryTopLeft is the primary monitor's
/// top-left corner in root pixels.
Rect displayGlobalFrame(const MonitorSpace& monitor, QPoint primaryTopLeft) noexcept;

/// The monitor a rectangle of root pixels belongs to: the first one that contains its centre,
/// else the one that shares most area with it, else none.
std::optional<std::size_t> monitorIndexFor(const QRect& rootRect, const std::vector<MonitorSpace>& monitors) noexcept;

/// A rectangle of root pixels in display global points, scaled about the top-left corner of
/// the monitor it belongs to (the one given).
Rect displayGlobalRect(const QRect& rootRect, const MonitorSpace& monitor, QPoint primaryTopLeft) noexcept;

/// The same, with the monitor chosen by monitorIndexFor (the primary's scale if none).
Rect displayGlobalRect(const QRect& rootRect, const std::vector<MonitorSpace>& monitors,
                       std::size_t primaryIndex) noexcept;

/// What the toolkit says about one of its screens.
struct ToolkitScreen {
    QString name;
    QRect geometry; ///< toolkit global
    double devicePixelRatio = 1;
};

/// The toolkit screen that shows a monitor: the first with the monitor's name and root area,
/// else the first with its root area, else none.
std::optional<std::size_t> matchToolkitScreen(const QString& monitorName, const QRect& monitorRootRect,
                                              const std::vector<ToolkitScreen>& screens) noexcept;

} // namespace X11Coordinates
