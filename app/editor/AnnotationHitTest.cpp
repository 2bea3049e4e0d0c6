#include "app/editor/AnnotationHitTest.h"

#include <cmath>
#include <span>

#include <QPainterPathStroker>

#include "app/editor/AnnotationRenderer.h"

namespace AnnotationHitTest {

namespace {

// The points' bounding box grown by margin. A quadratic curve stays inside the
// hull of its control points and a round-capped stroke reaches at most half
// its width beyond its path, so a point outside this box cannot be a hit.
bool nearBounds(std::span<const Point> points, Point p, double margin) {
    const Rect box = Rect::bounding(points).grownBy(margin);
    return p.x >= box.minX() && p.x <= box.maxX() && p.y >= box.minY() && p.y <= box.maxY();
}

bool outlineContains(const QPainterPath& path, double width, Point p) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    QPainterPath outline = stroker.createStroke(path);
    outline.setFillRule(Qt::WindingFill);
    return outline.contains(QPointF(p.x, p.y));
}

bool strokeHits(std::span<const Point> points, double width, Point p, double tolerance) {
    if (points.empty()) return false;
    const double reach = width / 2 + tolerance;
    if (!nearBounds(points, p, reach)) return false;
    // A stroke without length outlines as its round cap alone (the stroker
    // gives nothing for a zero-length path).
    if (AnnotationRenderer::isDot(points)) return std::hypot(p.x - points.front().x, p.y - points.front().y) <= reach;
    return outlineContains(AnnotationRenderer::smoothPath(points), width + 2 * tolerance, p);
}

bool shapeHits(const Annotation::Shape& shape, Point p, double tolerance) {
    const Point corners[] = {shape.from, shape.to};
    const double reach = shape.width / 2 + tolerance;
    if (!nearBounds(corners, p, reach)) return false;
    if (shape.from == shape.to) return std::hypot(p.x - shape.from.x, p.y - shape.from.y) <= reach;
    return outlineContains(AnnotationRenderer::shapeOutline(shape), shape.width + 2 * tolerance, p);
}

} // namespace

bool hits(const Annotation& annotation, Point p, double tolerance) {
    if (const auto* pen = std::get_if<Annotation::Pen>(&annotation.kind))
        return strokeHits(pen->points, pen->width, p, tolerance);
    if (const auto* highlighter = std::get_if<Annotation::Highlighter>(&annotation.kind))
        return strokeHits(highlighter->points, highlighter->width, p, tolerance);
    if (const auto* shape = std::get_if<Annotation::Shape>(&annotation.kind)) return shapeHits(*shape, p, tolerance);
    return std::get<Annotation::Redaction>(annotation.kind).rect.grownBy(tolerance).contains(p);
}

bool eraseAt(EditorState& state, Point p, double tolerance) {
    const auto index =
        state.annotations.lastIndexWhere([&](const Annotation& annotation) { return hits(annotation, p, tolerance); });
    if (!index) return false;
    state.annotations = state.annotations.removing(*index);
    return true;
}

} // namespace AnnotationHitTest
