/*
 * Paints annotations with QPainter in image space and supplies the geometry that the hit test
 * reuses (smoothPath, isDot, shapeOutline). draw chooses pen, cap and composition per kind.
 * drawAnnotations paints a list into an image under a transform and can split the clip into
 * horizontal bands on separate threads; each band skips annotations whose bounds miss its rows.
 * renderImage builds the cropped bitmap, copies the base into it and then draws the annotations
 * with palette colours converted to the base's colour space.
 */
#include "app/editor/AnnotationRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include <QColorTransform>
#include <QPainter>

#include "core/CaptureGeometry.h"

namespace AnnotationRenderer {

namespace {

// Opacity of highlighter strokes before they are multiplied into the image.
constexpr double highlighterAlpha = 0.45;

QPointF qt(Point p) { return {p.x, p.y}; }
// Standardized first, so a rect with negative width or height becomes the same area with positive
// size.
QRectF qt(const Rect& r) {
    const Rect s = r.standardized();
    return {s.x, s.y, s.width, s.height};
}

QPen strokePen(const QColor& color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
    QPen pen(color, width, Qt::SolidLine, cap, join);
    // The same miter limit as the hit test's stroker uses.
    pen.setMiterLimit(10);
    return pen;
}

// A stroke without length is its cap alone; the painter draws nothing for a
// zero-length path, so the cap is filled here: a disc of diameter width for
// round caps, an upright square of side width for square caps.
void drawDot(QPainter& painter, Point at, double width, const QColor& color, Qt::PenCapStyle cap) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // A square centred on the point with side width: at (10, 10) with width 4 it spans 8 to 12 on
    // both axes.
    const QRectF box(at.x - width / 2, at.y - width / 2, width, width);
    if (cap == Qt::RoundCap)
        painter.drawEllipse(box);
    else
        painter.drawRect(box);
}

void drawStroke(QPainter& painter, std::span<const Point> points, double width, const QColor& color,
                Qt::PenCapStyle cap) {
    if (points.empty()) return;
    if (isDot(points)) {
        drawDot(painter, points.front(), width, color, cap);
        return;
    }
    // Round joins at every bend, whichever cap the kind uses.
    painter.setPen(strokePen(color, width, cap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(smoothPath(points));
}

void drawShape(QPainter& painter, const Annotation::Shape& shape, const QColor& color) {
    painter.setBrush(Qt::NoBrush);
    switch (shape.kind) {
    case ShapeKind::rectangle:
        // Miter joins keep the rectangle's corners square.
        painter.setPen(strokePen(color, shape.width, Qt::RoundCap, Qt::MiterJoin));
        painter.drawRect(qt(CaptureGeometry::rect(shape.from, shape.to)));
        break;
    case ShapeKind::ellipse:
        painter.setPen(strokePen(color, shape.width, Qt::RoundCap, Qt::RoundJoin));
        painter.drawEllipse(qt(CaptureGeometry::rect(shape.from, shape.to)));
        break;
    case ShapeKind::arrow: {
        const ArrowHead head = arrowHead(shape.from, shape.to, shape.width);
        painter.setPen(strokePen(color, shape.width, Qt::RoundCap, Qt::RoundJoin));
        // The shaft ends at the head's base, 0.8 of the head length back from the tip, so it stops
        // inside the filled triangle and not at its sharp point.
        painter.drawLine(qt(shape.from), qt(head.base));
        const QPointF triangle[] = {qt(shape.to), qt(head.left), qt(head.right)};
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The head is filled with no outline, so its corners stay sharp.
        painter.drawPolygon(triangle, 3, Qt::WindingFill);
        break;
    }
    case ShapeKind::line:
        painter.setPen(strokePen(color, shape.width, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(qt(shape.from), qt(shape.to));
        break;
    }
}

} // namespace

const Colors& Colors::sRGB() {
    // Built once, on the first call, indexed by each palette colour's ordinal.
    static const Colors colors = [] {
        Colors result;
        for (PaletteColor color : PaletteColor::allCases())
            result.colors_[static_cast<std::size_t>(color)] = color.color();
        return result;
    }();
    return colors;
}

Colors Colors::in(const QColorSpace& target) {
    const QColorSpace sRGBSpace(QColorSpace::SRgb);
    // An invalid target, or sRGB itself, needs no conversion, so the sRGB table is returned.
    if (!target.isValid() || target == sRGBSpace) return sRGB();
    const QColorTransform transform = sRGBSpace.transformationToColorSpace(target);
    Colors result = sRGB();
    // Each palette colour is mapped into the target space and kept as RGB values of that space.
    for (QColor& color : result.colors_) color = transform.map(color).toRgb();
    return result;
}

void draw(QPainter& painter, const Annotation& annotation, const Colors& colors) {
    // save and restore keep pen, brush and composition changes from reaching the caller's painter
    // or the next annotation.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (const auto* pen = std::get_if<Annotation::Pen>(&annotation.kind)) {
        drawStroke(painter, pen->points, pen->width, colors[pen->color], Qt::RoundCap);
    } else if (const auto* highlighter = std::get_if<Annotation::Highlighter>(&annotation.kind)) {
        // Multiply only darkens: over white the stroke shows its colour, and over dark pixels it
        // changes little.
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        QColor color = colors[highlighter->color];
        color.setAlphaF(static_cast<float>(highlighterAlpha));
        // Square caps for the highlighter, round for the pen; drawDot follows the cap with a
        // square or a disc.
        drawStroke(painter, highlighter->points, highlighter->width, color, Qt::SquareCap);
    } else if (const auto* shape = std::get_if<Annotation::Shape>(&annotation.kind)) {
        drawShape(painter, *shape, colors[shape->color]);
    } else if (const auto* redaction = std::get_if<Annotation::Redaction>(&annotation.kind)) {
        painter.setPen(Qt::NoPen);
        // Redactions ignore the colour table and are always opaque black.
        painter.setBrush(QColor(0, 0, 0));
        painter.drawRect(qt(redaction->rect));
    }
    painter.restore();
}

// Inner points become quadratic control points and the curve passes through the midpoints between
// them. For A, B, C, D the path is moveTo A, quadTo(B, mid(B, C)), quadTo(C, mid(C, D)), lineTo D.
QPainterPath smoothPath(std::span<const Point> points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(qt(points[0]));
    if (points.size() == 1) {
        // A single point still gets a zero-length segment, so the path is not empty.
        path.lineTo(qt(points[0]));
    } else if (points.size() == 2) {
        path.lineTo(qt(points[1]));
    } else {
        for (std::size_t i = 1; i + 1 < points.size(); ++i) {
            const Point& control = points[i];
            const Point& next = points[i + 1];
            path.quadTo(qt(control), QPointF((control.x + next.x) / 2, (control.y + next.y) / 2));
        }
        path.lineTo(qt(points.back()));
    }
    return path;
}

// True for one point or several identical ones, and false for none.
bool isDot(std::span<const Point> points) {
    return !points.empty() &&
           std::all_of(points.begin(), points.end(), [&](const Point& p) { return p == points.front(); });
}

ArrowHead arrowHead(Point from, Point to, double width) {
    // theta is the shaft's direction. The two side corners lie length back from the tip at ±π/7,
    // about 25.7°. The base lies 0.8 × length back on the axis. Width 2 gives length max(14, 8) =
    // 14; width 5 gives 20.
    const double theta = std::atan2(to.y - from.y, to.x - from.x);
    const double length = std::max(14.0, 4 * width);
    const double phi = std::numbers::pi / 7;
    return {
        {to.x - length * std::cos(theta - phi), to.y - length * std::sin(theta - phi)},
        {to.x - length * std::cos(theta + phi), to.y - length * std::sin(theta + phi)},
        {to.x - 0.8 * length * std::cos(theta), to.y - 0.8 * length * std::sin(theta)},
    };
}

QPainterPath shapeOutline(const Annotation::Shape& shape) {
    QPainterPath path;
    switch (shape.kind) {
    // These outlines serve the hit test: only the border of a rectangle or ellipse, stroked by the
    // caller, so the inside is no hit.
    case ShapeKind::rectangle:
        path.addRect(qt(CaptureGeometry::rect(shape.from, shape.to)));
        break;
    case ShapeKind::ellipse:
        path.addEllipse(qt(CaptureGeometry::rect(shape.from, shape.to)));
        break;
    case ShapeKind::arrow:
    case ShapeKind::line:
        // For an arrow only the shaft from start to tip is tested; the head is not part of the
        // outline.
        path.moveTo(qt(shape.from));
        path.lineTo(qt(shape.to));
        break;
    }
    return path;
}

Rect bounds(const Annotation& annotation) {
    // Half a width reaches past the path; a square cap's corner or a miter
    // reaches at most a whole width; one pixel more for antialiasing.
    if (const auto* pen = std::get_if<Annotation::Pen>(&annotation.kind))
        return pen->points.empty() ? Rect{} : Rect::bounding(pen->points).grownBy(std::abs(pen->width) + 1);
    if (const auto* highlighter = std::get_if<Annotation::Highlighter>(&annotation.kind))
        return highlighter->points.empty()
                   ? Rect{}
                   : Rect::bounding(highlighter->points).grownBy(std::abs(highlighter->width) + 1);
    if (const auto* shape = std::get_if<Annotation::Shape>(&annotation.kind)) {
        double margin = std::abs(shape->width) + 1;
        // The head's side corners sit one head length from the tip, so that length widens the
        // margin.
        if (shape->kind == ShapeKind::arrow) margin += std::max(14.0, 4 * shape->width);
        const Point corners[] = {shape->from, shape->to};
        return Rect::bounding(corners).grownBy(margin);
    }
    // A redaction has no stroke, so one pixel covers antialiasing.
    return std::get<Annotation::Redaction>(annotation.kind).rect.grownBy(1);
}

void drawAnnotations(QImage& target, const QTransform& imageToTarget, const AnnotationList& annotations,
                     const Colors& colors, const QRect& clipRect, int bands) {
    // Only pixels inside both the requested clip and the image are painted; no annotations or an
    // empty clip means nothing to do.
    const QRect clip = clipRect.intersected(target.rect());
    if (annotations.empty() || clip.isEmpty()) return;
    // A bands value of 0 or below asks for an automatic count. That count is the hardware thread
    // count capped at 8 when the clip holds at least 1024 × 1024 pixels and there are at least 32
    // annotations, and 1 otherwise. An unknown hardware count of 0 is raised to 1.
    if (bands <= 0) {
        // Threads pay off for many annotations on a large area only.
        const bool large = qint64(clip.width()) * clip.height() >= 1024 * 1024 && annotations.size() >= 32;
        bands = large ? static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) : 1;
    }
    // Each band gets at least 16 rows, so a 100-row clip allows at most 6 bands.
    bands = std::clamp(bands, 1, std::max(1, clip.height() / 16));

    // One painter per band. A painter needs a device of its own, so each band
    // gets its own image over target's pixels, whole (the same coordinates
    // give the same rounding as one painter would) and clipped to the band's
    // rows, which only it writes.
    // Where each annotation can leave pixels, in target pixels: worked out once for all bands.
    std::vector<QRectF> extents;
    extents.reserve(annotations.size());
    for (const Annotation& annotation : annotations) {
        const Rect b = bounds(annotation);
        // mapRect returns the bounding box of the mapped rect, so flips and scales in the
        // transform are covered.
        extents.push_back(imageToTarget.mapRect(QRectF(b.x, b.y, b.width, b.height)));
    }

    const qsizetype bytesPerLine = target.bytesPerLine();
    // bits() is taken once on this thread, because it may detach the image; every band then writes
    // the same buffer.
    uchar* const pixels = target.bits();
    const auto drawBand = [&](int top, int bottom) {
        // A QImage over target's existing buffer that does not own it; the joins below end every
        // use before the buffer's owner returns.
        QImage view(pixels, target.width(), target.height(), bytesPerLine, target.format());
        QPainter painter(&view);
        const QRect reach(clip.left(), top, clip.width(), bottom - top);
        // Clipped to the band's rows, so no two bands write the same pixel.
        painter.setClipRect(reach);
        painter.setTransform(imageToTarget);
        std::size_t index = 0;
        for (const Annotation& annotation : annotations) {
            // Within each band annotations keep list order, so later ones still paint over earlier
            // ones.
            if (extents[index++].intersects(QRectF(reach))) draw(painter, annotation, colors);
        }
    };
    std::vector<std::thread> workers;
    // Band i covers rows top + h·i/bands up to top + h·(i+1)/bands. With h = 100 and 3 bands that
    // gives 0–33, 33–66 and 66–100; band 0 is drawn on this thread.
    for (int i = 1; i < bands; ++i)
        workers.emplace_back(drawBand, clip.top() + clip.height() * i / bands,
                             clip.top() + clip.height() * (i + 1) / bands);
    drawBand(clip.top(), clip.top() + clip.height() / bands);
    // Joined before returning, because drawBand captures locals by reference.
    for (std::thread& worker : workers) worker.join();
}

std::optional<QImage> renderImage(const QImage& base, const EditorState& state, int bands) {
    const Rect crop = state.crop.integral();
    // No image for a null crop, one under a pixel wide or high, or one above a million pixels on
    // either side.
    if (crop.isNull() || !(crop.width >= 1 && crop.height >= 1) || crop.width > 1e6 || crop.height > 1e6)
        return std::nullopt;
    const int width = static_cast<int>(crop.width);
    const int height = static_cast<int>(crop.height);

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // The image is null when its pixels could not be allocated.
    if (image.isNull()) return std::nullopt;
    // A base without a valid colour space is treated as sRGB, and the output carries that space.
    const QColorSpace space = base.colorSpace().isValid() ? base.colorSpace() : QColorSpace(QColorSpace::SRgb);
    image.setColorSpace(space);
    image.setDotsPerMeterX(base.dotsPerMeterX());
    image.setDotsPerMeterY(base.dotsPerMeterY());
    // Where the crop lies inside the base image every pixel is copied below.
    if (!QRectF(0, 0, base.width(), base.height()).contains(QRectF(crop.x, crop.y, crop.width, crop.height)))
        image.fill(Qt::transparent);

    QPainter painter(&image);
    // The base image's rows run downward: place it unflipped, its bottom row at
    // image-space y = 0, so that it is copied pixel for pixel.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // A 100-pixel-high base with crop y 10 and height 50 is drawn at y −40, so bitmap row 0 shows
    // base row 40, image-space y 60, which is the crop's top.
    painter.drawImage(QPointF(-crop.x, crop.y + crop.height - base.height()), base);
    painter.end();

    // The transform maps image space to the bitmap: shift by the crop origin, flip y, then move
    // down by height. Image-space (crop.x, crop.y) lands at bitmap (0, height), the bottom-left
    // corner.
    QTransform imageToBitmap;
    imageToBitmap.translate(0, height);
    imageToBitmap.scale(1, -1);
    imageToBitmap.translate(-crop.x, -crop.y);
    // Colours are converted into the bitmap's own space, so palette colours keep their sRGB
    // appearance.
    drawAnnotations(image, imageToBitmap, state.annotations, Colors::in(space), image.rect(), bands);
    return image;
}

} // namespace AnnotationRenderer
