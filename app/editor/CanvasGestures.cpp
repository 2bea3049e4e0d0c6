/*
 * Turns canvas mouse gestures into annotation edits in image space. A press starts an annotation
 * from the tool, later moves either extend a stroke or reposition a shape or redaction, and the
 * release decides whether the result is kept. Crop drags and text-tool selections are measured
 * here too, sharing one rectangle overlap test. No function keeps state: the caller holds the
 * annotation being dragged and passes it back on each move.
 */
#include "app/editor/CanvasGestures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/CaptureGeometry.h"

namespace CanvasGestures {

std::optional<Annotation> startAnnotation(EditorTool tool, Point p, PaletteColor color, double width) {
    switch (tool) {
    case EditorTool::pen:
        return Annotation::make(Annotation::Pen{{p}, color, width});
    case EditorTool::highlighter:
        return Annotation::make(Annotation::Highlighter{{p}, color, width});
    case EditorTool::rectangle:
    case EditorTool::ellipse:
    case EditorTool::arrow:
    case EditorTool::line:
        // Both ends start at the press point, so the shape has zero length until the first drag;
        // shapeKind() is dereferenced unchecked, so it must give a kind for these four tools.
        return Annotation::make(Annotation::Shape{*tool.shapeKind(), p, p, color, width});
    case EditorTool::redact:
        // A zero-size rectangle at the press point; dragTo rebuilds it from the drag start and the
        // current point on every move.
        return Annotation::make(Annotation::Redaction{{p.x, p.y, 0, 0}});
    case EditorTool::crop:
    case EditorTool::eraser:
    case EditorTool::text:
        break;
    }
    return std::nullopt;
}

bool extendStroke(Annotation& stroke, Point p) {
    std::vector<Point>* points = nullptr;
    if (auto* pen = std::get_if<Annotation::Pen>(&stroke.kind)) points = &pen->points;
    if (auto* highlighter = std::get_if<Annotation::Highlighter>(&stroke.kind)) points = &highlighter->points;
    if (!points) return false;
    // Points closer than 1 pixel to the last one are dropped, so a slow drag does not pile up
    // near-duplicate points; e.g. last (10, 10) and p (10.6, 10.6) are about 0.85 apart, so p is
    // skipped.
    if (!points->empty() && std::hypot(p.x - points->back().x, p.y - points->back().y) < 1) return false;
    points->push_back(p);
    return true;
}

Point shapeEnd(ShapeKind kind, Point from, Point p, bool shift) {
    if (!shift) return p;
    const double dx = p.x - from.x, dy = p.y - from.y;
    if (kind == ShapeKind::arrow || kind == ShapeKind::line) {
        const double step = std::numbers::pi / 4;
        // Rounds the direction to the nearest multiple of π/4; e.g. dx 10, dy 4 gives atan2 ≈ 0.38
        // rad, 0.38 / 0.785 ≈ 0.48, which rounds to 0, so the line snaps horizontal with length ≈
        // 10.77.
        const double angle = std::round(std::atan2(dy, dx) / step) * step; // ties away from zero
        const double length = std::hypot(dx, dy);
        return {from.x + length * std::cos(angle), from.y + length * std::sin(angle)};
    }
    // The larger extent sets the side and each axis keeps its own sign, so the square grows toward
    // the quadrant of the drag; dx −5, dy 2 gives side 5 and end (from.x − 5, from.y + 5). A zero
    // difference counts as positive.
    const double side = std::max(std::abs(dx), std::abs(dy));
    return {from.x + (dx < 0 ? -side : side), from.y + (dy < 0 ? -side : side)};
}

// Strokes are left unchanged here because they grow through extendStroke. A redaction is rebuilt
// by CaptureGeometry::rect from dragStart and p, not from its stored rectangle.
void dragTo(Annotation& annotation, Point dragStart, Point p, bool shift) {
    if (auto* shape = std::get_if<Annotation::Shape>(&annotation.kind))
        shape->to = shapeEnd(shape->kind, shape->from, p, shift);
    else if (auto* redaction = std::get_if<Annotation::Redaction>(&annotation.kind))
        redaction->rect = CaptureGeometry::rect(dragStart, p);
}

bool isKept(const Annotation& annotation) {
    if (const auto* shape = std::get_if<Annotation::Shape>(&annotation.kind))
        return std::hypot(shape->to.x - shape->from.x, shape->to.y - shape->from.y) >= 3;
    // The redaction is standardized before measuring, so a rectangle dragged leftward or downward
    // with a negative width or height is judged by its real size.
    if (const auto* redaction = std::get_if<Annotation::Redaction>(&annotation.kind)) {
        const Rect r = redaction->rect.standardized();
        return r.width >= 3 && r.height >= 3;
    }
    return true;
}

std::optional<Rect> croppedTo(const Rect& dragRect, const Rect& currentCrop) {
    // The drag is widened to whole pixels before the intersection, so the result never leaves the
    // current crop; both sides must reach 4 pixels.
    const Rect r = dragRect.integral().intersection(currentCrop);
    if (r.isNull() || !(r.width >= 4 && r.height >= 4)) return std::nullopt;
    return r;
}

bool intersects(const Rect& a, const Rect& b) {
    const Rect r = a.standardized(), s = b.standardized();
    // A zero extent overlaps when it lies within the other range, ends included. Otherwise the
    // ranges must overlap strictly, so rectangles that only share an edge do not meet. E.g. a flat
    // drag at y 10 meets a block spanning y 10 to 20.
    const auto overlap = [](double lo, double size, double otherLo, double otherHi) {
        if (size == 0) return otherLo <= lo && lo <= otherHi;
        return lo < otherHi && otherLo < lo + size;
    };
    if (r.isNull() || s.isNull()) return false;
    return overlap(r.x, r.width, s.minX(), s.maxX()) && overlap(r.y, r.height, s.minY(), s.maxY());
}

bool isRectangleSelection(const Rect& dragRect) {
    const Rect r = dragRect.standardized();
    // Either side over 4 is enough, so a 5 × 0 drag still selects by rectangle.
    return r.width > 4 || r.height > 4;
}

std::vector<QUuid> blocksTouching(const std::vector<TextBlock>& blocks, const Rect& dragRect) {
    std::vector<QUuid> ids;
    for (const TextBlock& block : blocks)
        if (intersects(dragRect, block.rect)) ids.push_back(block.id);
    return ids;
}

// Blocks are tried in list order and the first hit wins, so where the grown rectangles overlap,
// the earlier block is chosen.
std::optional<TextBlock> blockAt(const std::vector<TextBlock>& blocks, Point p) {
    for (const TextBlock& block : blocks) {
        const Rect r = block.rect.standardized();
        if (r.grownBy(4).contains(p)) return block;
    }
    return std::nullopt;
}

} // namespace CanvasGestures
