/*
 * Pure geometry for the capture overlay. scene turns a ViewState into a Scene according to the
 * mode and record target. A Scene says how the screenshot is dimmed (its hole or lasso), plus the
 * frame, size label, handles and Start button to draw on top. widgetRect converts the y-up view
 * rectangles into y-down widget pixels. changedArea and plainlyDimmed build QRegions from two
 * scenes or from one, each grown by a fringe for anti-aliasing, so the overlay repaints only
 * pixels that differ and can copy plainly dimmed ones. The cursor functions choose a pointer shape
 * from the mode, the target and the pointer's place relative to an area selection.
 */
#include "app/capture/OverlayGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/CaptureGeometry.h"
#include "core/SelectionGeometry.h"
#include "core/SelectionHandle.h"

namespace OverlayGeometry {

namespace {

// A rectangle counts as empty only when both sides are zero, so a drag along a straight line still
// dims and frames.
bool bothZero(const Rect& r) noexcept { return r.width == 0 && r.height == 0; }

// Whole widget pixels, kept within what an int holds; NaN gives nothing.
int toPixel(double v) noexcept {
    if (std::isnan(v)) return 0;
    // Clamping before the cast keeps infinities and huge values from overflowing the int.
    return static_cast<int>(std::clamp(v, -1.0e6, 1.0e6));
}

QRegion widgetRegion(const Rect& r, double viewHeight) {
    const QRect rect = widgetRect(r, viewHeight);
    return rect.isEmpty() ? QRegion() : QRegion(rect);
}

// The band of pixels within `margin` of the rectangle's edge.
QRegion edgeBand(const Rect& r, double margin, double viewHeight) {
    // Example: r = (10, 10, 20, 20) and margin 1.5. The outer shape spans 8.5 to 31.5, which
    // covers pixels 8 to 32. The inner shape spans 11.5 to 28.5, and only its whole pixels, 12 to
    // 28, are removed. That leaves a 4-pixel band on each side.
    const Rect inner = r.grownBy(-margin);
    QRegion band = widgetRegion(r.grownBy(margin), viewHeight);
    if (inner.width > 0 && inner.height > 0) {
        // Only whole pixels that lie entirely inside are left out.
        const Rect innerPixels{std::ceil(inner.minX()), std::ceil(inner.minY()),
                               std::floor(inner.maxX()) - std::ceil(inner.minX()),
                               std::floor(inner.maxY()) - std::ceil(inner.minY())};
        if (innerPixels.width > 0 && innerPixels.height > 0) band -= widgetRegion(innerPixels, viewHeight);
    }
    return band;
}

// Margin around strokes and fills for anti-aliasing.
constexpr double fringe = 1;

QRegion decorations(const Scene& s, double viewHeight) {
    QRegion region;
    // A stroke reaches half its width to each side of its rectangle, so the band is half the line
    // width plus the fringe.
    if (s.frame) region |= edgeBand(s.frame->rect, s.frame->lineWidth / 2 + fringe, viewHeight);
    if (s.label) region |= widgetRegion(s.label->placement.background.grownBy(fringe), viewHeight);
    for (const Rect& handle : s.handles)
        region |= widgetRegion(handle.grownBy(handleLineWidth / 2 + fringe), viewHeight);
    if (s.startButton) region |= widgetRegion(s.startButton->grownBy(fringe), viewHeight);
    return region;
}

// Only the rect and lasso dimmings have a hole; none and all give an empty region.
QRegion holeExtent(const Scene& s, double viewHeight) {
    switch (s.dimming) {
    case Scene::Dimming::rectHole:
        return widgetRegion(s.hole.grownBy(fringe), viewHeight);
    case Scene::Dimming::lassoHole:
        if (s.lasso.empty()) return {};
        // The lasso's bounding box is grown by half its stroke, because the stroke is drawn on the
        // outline.
        return widgetRegion(Rect::bounding(s.lasso).grownBy(lassoLineWidth / 2 + fringe), viewHeight);
    case Scene::Dimming::none:
    case Scene::Dimming::all:
        break;
    }
    return {};
}

// The pixels of a triangle (view space), grown by margin, as a stack of horizontal bands: each
// band as wide as the triangle is within it. A long, thin triangle (a lasso whose first point
// is far from its end) covers a sliver of its bounding box, and so does this.
QRegion triangleRegion(Point a, Point b, Point c, double margin, double viewHeight) {
    const double top = std::min({a.y, b.y, c.y}) - margin;
    const double bottom = std::max({a.y, b.y, c.y}) + margin;
    // A dozen bands or so: each band is one more rectangle to copy and to hand to the server.
    const double bandHeight = std::max(16.0, (bottom - top) / 12);
    const Point corners[] = {a, b, c};
    QRegion region;
    for (double y0 = top; y0 < bottom; y0 += bandHeight) {
        const double y1 = std::min(y0 + bandHeight, bottom);
        // The triangle's extent between y0 - margin and y1 + margin: its corners in the band
        // and where its edges cross the band's two lines.
        const double lo = y0 - margin, hi = y1 + margin;
        double minX = std::numeric_limits<double>::infinity();
        double maxX = -minX;
        for (int i = 0; i < 3; ++i) {
            const Point p = corners[i];
            const Point q = corners[(i + 1) % 3];
            if (p.y >= lo && p.y <= hi) {
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
            }
            for (const double line : {lo, hi}) {
                // A negative product means p and q lie strictly on opposite sides of the line, so
                // q.y differs from p.y and the interpolation below cannot divide by zero.
                if ((p.y - line) * (q.y - line) < 0) {
                    const double x = p.x + (q.x - p.x) * (line - p.y) / (q.y - p.y);
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
            }
        }
        // No corner or edge reaches this band, so it adds nothing.
        if (minX > maxX) continue;
        // Only the width is grown here; top and bottom already include the margin.
        region |= widgetRegion({minX - margin, y0, maxX - minX + 2 * margin, y1 - y0}, viewHeight);
    }
    return region;
}

bool startsWith(const std::vector<Point>& whole, const std::vector<Point>& prefix) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

} // namespace

QString startButtonTitle() { return QStringLiteral("\u25CF  Start Recording"); }

Rect startButtonRect(const Rect& selection, const Rect& bounds) {
    return SelectionGeometry::buttonRect(startButtonSize, selection, bounds, startButtonSpacing);
}

// Example: a width of 100.25 points at pixelScale 2 is 200.5, which rounds to 201. The sign of
// each side is dropped, a NaN side shows 0, and the clamp keeps the value within long long.
QString sizeLabelText(const Rect& r, double pixelScale) {
    // std::round rounds halves away from zero.
    const auto pixels = [pixelScale](double points) {
        return static_cast<long long>(std::round(std::clamp(points * pixelScale, -1.0e15, 1.0e15)));
    };
    const double width = std::isnan(r.width) ? 0 : std::abs(r.width);
    const double height = std::isnan(r.height) ? 0 : std::abs(r.height);
    return QStringLiteral("%1 \u00D7 %2").arg(pixels(width)).arg(pixels(height));
}

// View space is y-up, so r.maxY() + 6 is above the top edge. Example: view height 600, r.maxY()
// 590, text height 14. Then 596 + 14 + 4 = 614 exceeds 600, so y becomes 590 - 14 - 10 = 566. The
// right-edge limit is applied last, so it wins over the 4-point left inset on a narrow view.
LabelPlacement sizeLabelPlacement(const Rect& r, Size textSize, Size viewSize) {
    const double tw = textSize.width;
    const double th = textSize.height;
    double y = r.maxY() + 6;                                  // above the rectangle
    if (y + th + 4 > viewSize.height) y = r.maxY() - th - 10; // inside its top edge
    double x = std::max(4.0, r.minX());
    x = std::min(x, viewSize.width - tw - 12);
    return {{x, y, tw + 8, th + 4}, {x + 4, y + 2}};
}

QPainterPath lassoPath(const std::vector<Point>& points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    // Closing the path adds an edge from the last point back to the first, which is why
    // changedArea treats each new point as moving that closing edge.
    path.closeSubpath();
    return path;
}

Scene scene(const ViewState& state, const TextMeasure& measureLabel) {
    Scene s;
    const Rect bounds{0, 0, state.viewSize.width, state.viewSize.height};
    const auto label = [&](const Rect& r) {
        SizeLabel result;
        result.text = sizeLabelText(r, state.pixelScale);
        result.placement = sizeLabelPlacement(r, measureLabel(result.text), state.viewSize);
        return result;
    };
    const bool recording = state.mode == CaptureMode::record;
    // Hover highlights are red while recording and use the accent colour otherwise.
    const Ink hoverInk = recording ? Ink::red : Ink::accent;

    switch (state.mode) {
    case CaptureMode::rectangle:
        if (state.dragStart && state.dragCurrent) {
            const Rect r = CaptureGeometry::rect(*state.dragStart, *state.dragCurrent);
            if (!bothZero(r)) {
                s.dimming = Scene::Dimming::rectHole;
                s.hole = r;
                // Grown by half a point with a 1-wide line, the frame lies just outside the hole
                // and never covers captured pixels.
                s.frame = Frame{r.grownBy(0.5), 1, Ink::white};
                s.label = label(r);
            }
        }
        return s;
    case CaptureMode::freeform:
        // A lasso with fewer than two points produces no dimming hole and no stroke.
        if (state.lassoPoints && state.lassoPoints->size() >= 2) {
            s.dimming = Scene::Dimming::lassoHole;
            s.lasso = *state.lassoPoints;
            s.strokeLasso = true;
        }
        return s;
    case CaptureMode::window:
    case CaptureMode::fullscreen:
    case CaptureMode::record:
        break;
    }

    const bool pickingWindow =
        state.mode == CaptureMode::window || (recording && state.recordTarget == RecordTarget::window);
    const bool pickingScreen =
        state.mode == CaptureMode::fullscreen || (recording && state.recordTarget == RecordTarget::fullscreen);
    if (pickingWindow) {
        if (state.hoveredWindowRect) {
            s.dimming = Scene::Dimming::rectHole;
            s.hole = *state.hoveredWindowRect;
            // Inset by 2 with a 4-wide line, the frame lies entirely inside the window's
            // rectangle.
            s.frame = Frame{state.hoveredWindowRect->grownBy(-2), 4, hoverInk};
        }
        return s;
    }
    if (pickingScreen) {
        if (state.isHoveredScreen) {
            s.dimming = Scene::Dimming::none;
            // Inset by 4 with an 8-wide line, the frame stays within the view's bounds.
            s.frame = Frame{bounds.grownBy(-4), 8, hoverInk};
        }
        return s;
    }

    // An area recording.
    if (state.selection && !bothZero(*state.selection)) {
        const Rect& selection = *state.selection;
        s.dimming = Scene::Dimming::rectHole;
        s.hole = selection;
        // Grown by 1 with a 2-wide line, the red frame sits just outside the selection.
        s.frame = Frame{selection.grownBy(1), 2, Ink::red};
        s.label = label(selection);
        // Handles and the Start button appear only after the drag ends, and only when both sides
        // are at least smallestAreaSelection.
        if (!state.areaDragInProgress && selection.width >= smallestAreaSelection &&
            selection.height >= smallestAreaSelection) {
            for (const SelectionHandle handle : SelectionHandle::allCases()) {
                const Point p = handle.point(selection);
                // Each handle is a handleSide square centred on its handle point.
                s.handles.push_back({p.x - handleSide / 2, p.y - handleSide / 2, handleSide, handleSide});
            }
            s.startButton = startButtonRect(selection, bounds);
        }
    }
    return s;
}

// Edges are rounded outwards and y is flipped. Example: r = (10.2, 5.5, 20, 10) with viewHeight
// 100 gives left 10, right 31, top floor(84.5) = 84 and bottom ceil(94.5) = 95, so QRect(10, 84,
// 21, 11).
QRect widgetRect(const Rect& r, double viewHeight) {
    if (r.isNull() || std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height)) return {};
    const int left = toPixel(std::floor(r.minX()));
    const int right = toPixel(std::ceil(r.maxX()));
    const int top = toPixel(std::floor(viewHeight - r.maxY()));
    const int bottom = toPixel(std::ceil(viewHeight - r.minY()));
    return {left, top, right - left, bottom - top};
}

QRegion changedArea(const Scene& before, const Scene& after, Size viewSize) {
    if (before == after) return {};
    const QRect whole(0, 0, toPixel(std::ceil(viewSize.width)), toPixel(std::ceil(viewSize.height)));
    using Dimming = Scene::Dimming;
    // Lighting or dimming the whole screen changes every pixel.
    if (before.dimming == Dimming::none || after.dimming == Dimming::none) return whole;

    const double h = viewSize.height;
    // Both old and new decorations are included, so the old ones get erased and the new ones
    // drawn.
    QRegion region = decorations(before, h) | decorations(after, h);
    if (before.dimming == Dimming::rectHole && after.dimming == Dimming::rectHole) {
        // What entered or left the hole, and the pixels its edges cut through.
        region |= widgetRegion(before.hole, h) ^ widgetRegion(after.hole, h);
        region |= edgeBand(before.hole, fringe, h) | edgeBand(after.hole, fringe, h);
    } else if (before.dimming == Dimming::lassoHole && after.dimming == Dimming::lassoHole &&
               before.lasso.size() >= 2 && startsWith(after.lasso, before.lasso)) {
        // New points only move the closing edge: the triangles between the first point, the
        // old last point and each new one.
        const Point first = after.lasso.front();
        // Triangle i spans the first point, point i - 1 and point i. This covers each intermediate
        // closing edge that the new points sweep past.
        for (std::size_t i = before.lasso.size(); i < after.lasso.size(); ++i) {
            region |= triangleRegion(first, after.lasso[i - 1], after.lasso[i], lassoLineWidth / 2 + fringe, h);
        }
    } else {
        region |= holeExtent(before, h) | holeExtent(after, h);
    }
    // The result is clipped to the view, since grown regions can reach past its edges.
    return region & whole;
}

QRegion plainlyDimmed(const Scene& scene, Size viewSize) {
    if (scene.dimming == Scene::Dimming::none) return {};
    const QRect whole(0, 0, toPixel(std::ceil(viewSize.width)), toPixel(std::ceil(viewSize.height)));
    const double h = viewSize.height;
    // The hole's extent includes the pixels its edges and the lasso's stroke cut through.
    return QRegion(whole) - holeExtent(scene, h) - decorations(scene, h);
}

Cursor cursor(CaptureMode mode, RecordTarget target, const std::optional<Rect>& selection, Point p,
              bool movingSelection, const Rect& bounds) {
    // Outside an area recording, or before any selection exists, the cursor depends only on mode
    // and target.
    if (mode != CaptureMode::record || target != RecordTarget::area || !selection) return baseCursor(mode, target);
    // The Start button is tested first, so it wins where it overlaps a handle.
    if (startButtonRect(*selection, bounds).contains(p)) return Cursor::pointingHand;
    if (const auto handle = SelectionGeometry::handle(p, *selection, handleHitRadius)) {
        switch (*handle) {
        case SelectionHandle::top:
        case SelectionHandle::bottom:
            return Cursor::resizeUpDown;
        case SelectionHandle::left:
        case SelectionHandle::right:
            return Cursor::resizeLeftRight;
        // Corner handles fall through to the crosshair.
        default:
            return Cursor::crosshair;
        }
    }
    if (selection->contains(p)) return movingSelection ? Cursor::closedHand : Cursor::openHand;
    return Cursor::crosshair;
}

Cursor baseCursor(CaptureMode mode, RecordTarget target) {
    switch (mode) {
    case CaptureMode::rectangle:
    case CaptureMode::freeform:
        return Cursor::crosshair;
    case CaptureMode::window:
    case CaptureMode::fullscreen:
        return Cursor::pointingHand;
    case CaptureMode::record:
        break;
    }
    return target == RecordTarget::area ? Cursor::crosshair : Cursor::pointingHand;
}

Point clamped(Point p, Size viewSize) {
    const auto clamp = [](double v, double high) {
        if (std::isnan(v)) return 0.0;
        // A negative size gives an upper bound of 0, so NaN and out-of-range coordinates all land
        // within 0 to the size.
        return std::clamp(v, 0.0, std::max(0.0, high));
    };
    return {clamp(p.x, viewSize.width), clamp(p.y, viewSize.height)};
}

} // namespace OverlayGeometry
