#pragma once

#include <QPointF>
#include <QRectF>

#include "core/Geometry.h"

// The toolkit's global space and the program's own, whatever the desktop.
//
// - Toolkit global: Qt's device-independent pixels.
// - Display global: points, toolkit global moved so that the primary display's top-left corner
//   is the origin; y down. The capture services report displays and windows in it.
// - AppKit global: points, y up from the bottom edge of the primary display.
//
// Pure functions; any thread.
namespace DisplayCoordinates {

/// Toolkit global <-> display global; primaryQtTopLeft is the primary screen's top-left corner
/// in toolkit global space.
Point displayGlobalFromQt(QPointF qtGlobal, QPointF primaryQtTopLeft) noexcept;
QPointF qtFromDisplayGlobal(Point displayGlobal, QPointF primaryQtTopLeft) noexcept;
Rect displayGlobalFromQt(const QRectF& qtGlobal, QPointF primaryQtTopLeft) noexcept;
QRectF qtFromDisplayGlobal(const Rect& displayGlobal, QPointF primaryQtTopLeft) noexcept;

/// Display global <-> AppKit global for a point (the flip is its own inverse). Rectangles:
/// CaptureGeometry::appKitRect.
Point appKitPoint(Point point, double primaryScreenHeight) noexcept;

} // namespace DisplayCoordinates
