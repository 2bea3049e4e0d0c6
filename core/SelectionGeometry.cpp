/*
 * Works out the selection overlay's geometry: hit-testing the handles, dragging a handle or the
 * whole rectangle, and placing the action button. Every function is pure and works on rectangles
 * in view points with y growing upwards.
 */
#include "core/SelectionGeometry.h"

#include <algorithm>
#include <cmath>

#include "core/CaptureGeometry.h"

namespace SelectionGeometry {

std::optional<SelectionHandle> handle(Point p, const Rect& r, double radius) noexcept {
    for (SelectionHandle candidate : SelectionHandle::allCases()) {
        const Point q = candidate.point(r);
        // A handle is hit inside a square around its point. With r = (0, 0, 100, 50), radius 5 and
        // p = (3, 48), the first six handles miss and topLeft at (0, 50) is hit (3 ≤ 5, 2 ≤ 5).
        if (std::abs(q.x - p.x) <= radius && std::abs(q.y - p.y) <= radius) return candidate;
    }
    return std::nullopt;
}

Rect resize(const Rect& r, SelectionHandle h, Point p) noexcept {
    const double x1 = r.minX();
    const double x2 = r.maxX();
    const double y1 = r.minY();
    const double y2 = r.maxY();

    Point a;
    Point b;
    // Each case takes two opposite corners, with the moved coordinates from p and the fixed ones
    // from r. An edge handle ignores p on its other axis. For example, right with p = (-20, 10) on
    // (0, 0, 100, 50) gives (0, 0) and (-20, 50), a flipped rectangle 20 wide.
    switch (h) {
    case SelectionHandle::bottomLeft:
        a = {p.x, p.y};
        b = {x2, y2};
        break;
    case SelectionHandle::bottom:
        a = {x1, p.y};
        b = {x2, y2};
        break;
    case SelectionHandle::bottomRight:
        a = {x1, p.y};
        b = {p.x, y2};
        break;
    case SelectionHandle::right:
        a = {x1, y1};
        b = {p.x, y2};
        break;
    case SelectionHandle::topRight:
        a = {x1, y1};
        b = {p.x, p.y};
        break;
    case SelectionHandle::top:
        a = {x1, y1};
        b = {x2, p.y};
        break;
    case SelectionHandle::topLeft:
        a = {p.x, y1};
        b = {x2, p.y};
        break;
    case SelectionHandle::left:
        a = {p.x, y1};
        b = {x2, y2};
        break;
    }
    return CaptureGeometry::rect(a, b);
}

Rect move(const Rect& r, Vector v, const Rect& bounds) noexcept {
    const Rect m = r.offsetBy(v.dx, v.dy);
    // The upper limit is applied last, so a rectangle larger than bounds is aligned with
    // the right (top) boundary rather than the left (bottom) one.
    const double x = std::min(bounds.maxX() - m.width, std::max(m.minX(), bounds.minX()));
    // For a rectangle 150 wide at x = 10 in bounds 0..100, x becomes min(-50, 10) = -50.
    const double y = std::min(bounds.maxY() - m.height, std::max(m.minY(), bounds.minY()));
    return {x, y, m.width, m.height};
}

Rect buttonRect(Size s, const Rect& selection, const Rect& bounds, double spacing) noexcept {
    // The button is right-aligned with the selection, then kept spacing inside the left edge and
    // then the right edge. If it is wider than the room between the margins, the right margin
    // wins.
    double x = std::max(selection.maxX() - s.width, bounds.minX() + spacing);
    x = std::min(bounds.maxX() - s.width - spacing, x);

    // With y up, this spot is below the selection. With spacing 8, height 30 and selection.minY
    // 20, y = -18, which is under the bottom margin, so the button moves above.
    double y = selection.minY() - spacing - s.height;
    if (y < bounds.minY() + spacing) {
        y = selection.maxY() + spacing;
        // This last fallback, just inside the selection's bottom edge, is not checked against the
        // bounds.
        if (y + s.height > bounds.maxY() - spacing) y = selection.minY() + spacing;
    }
    return {x, y, s.width, s.height};
}

} // namespace SelectionGeometry
