/*
 * Converts points and rectangles between Qt global coordinates and a display-global space whose
 * origin is the primary screen's top-left corner, by subtracting or adding that corner; rectangle
 * sizes pass through unchanged.
 */
#include "platform/DisplayCoordinates.h"

namespace DisplayCoordinates {

Point displayGlobalFromQt(QPointF qtGlobal, QPointF primaryQtTopLeft) noexcept {
    return {qtGlobal.x() - primaryQtTopLeft.x(), qtGlobal.y() - primaryQtTopLeft.y()};
}

QPointF qtFromDisplayGlobal(Point displayGlobal, QPointF primaryQtTopLeft) noexcept {
    return {displayGlobal.x + primaryQtTopLeft.x(), displayGlobal.y + primaryQtTopLeft.y()};
}

Rect displayGlobalFromQt(const QRectF& qtGlobal, QPointF primaryQtTopLeft) noexcept {
    const Point origin = displayGlobalFromQt(qtGlobal.topLeft(), primaryQtTopLeft);
    return {origin.x, origin.y, qtGlobal.width(), qtGlobal.height()};
}

QRectF qtFromDisplayGlobal(const Rect& displayGlobal, QPointF primaryQtTopLeft) noexcept {
    // The standardized rectangle supplies both the origin and the size of the QRectF.
    const Rect r = displayGlobal.standardized();
    return {qtFromDisplayGlobal(Point{r.x, r.y}, primaryQtTopLeft), QSizeF(r.width, r.height)};
}

// Mirrors y about the primary screen's height: y 100 on a 900-high screen becomes 800.
Point appKitPoint(Point point, double primaryScreenHeight) noexcept { return {point.x, primaryScreenHeight - point.y}; }

} // namespace DisplayCoordinates
