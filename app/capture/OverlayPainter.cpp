#include "app/capture/OverlayPainter.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>

#include "app/services/SystemColors.h"

using namespace OverlayGeometry;

namespace OverlayPainter {

namespace {

// A view-space rectangle in widget coordinates (y down).
QRectF widget(const Rect& r, double viewHeight) {
    return {r.minX(), viewHeight - r.maxY(), std::abs(r.width), std::abs(r.height)};
}

QColor inkColor(Ink ink, const Look& look) {
    switch (ink) {
    case Ink::white:
        return Qt::white;
    case Ink::accent:
        return look.accent;
    case Ink::red:
        return look.red;
    }
    return Qt::white;
}

QColor black(double alpha) { return QColor(0, 0, 0, static_cast<int>(alpha * 255 + 0.5)); }

std::vector<QPointF> widgetPoints(const std::vector<Point>& points, double viewHeight) {
    std::vector<QPointF> result;
    result.reserve(points.size());
    for (const Point& p : points) result.emplace_back(p.x, viewHeight - p.y);
    return result;
}

// The closed polygon cut to a rectangle (Sutherland-Hodgman, one edge of the rectangle at a
// time). Inside the rectangle its even-odd interior is the polygon's own.
QPolygonF clippedPolygon(std::vector<QPointF> polygon, const QRectF& rect) {
    const auto cut = [&](auto inside, auto crossing) {
        std::vector<QPointF> out;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const QPointF& a = polygon[i];
            const QPointF& b = polygon[(i + 1) % polygon.size()];
            if (inside(a)) {
                out.push_back(a);
                if (!inside(b)) out.push_back(crossing(a, b));
            } else if (inside(b)) {
                out.push_back(crossing(a, b));
            }
        }
        polygon = std::move(out);
    };
    const auto atX = [](double x) {
        return [x](const QPointF& a, const QPointF& b) {
            return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
        };
    };
    const auto atY = [](double y) {
        return [y](const QPointF& a, const QPointF& b) {
            return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
        };
    };
    cut([&](const QPointF& p) { return p.x() >= rect.left(); }, atX(rect.left()));
    cut([&](const QPointF& p) { return p.x() <= rect.right(); }, atX(rect.right()));
    cut([&](const QPointF& p) { return p.y() >= rect.top(); }, atY(rect.top()));
    cut([&](const QPointF& p) { return p.y() <= rect.bottom(); }, atY(rect.bottom()));
    return QPolygonF(polygon.begin(), polygon.end());
}

// The lasso's outline as far as it comes near the rectangle: the runs of its edges (the closing
// one included) whose bounds meet it, each run joined at its inner corners as the whole closed
// outline is. Where a run is cut off, its end lies outside the rectangle, so inside it the
// outline is drawn exactly as the whole one would be.
QPainterPath outlineNear(const std::vector<QPointF>& points, const QRectF& rect) {
    const std::size_t n = points.size();
    const auto near = [&](std::size_t i) {
        return QRectF(points[i], points[(i + 1) % n]).normalized().adjusted(-1, -1, 1, 1).intersects(rect);
    };
    QPainterPath path;
    std::size_t firstAway = n;
    for (std::size_t i = 0; i < n && firstAway == n; ++i) {
        if (!near(i)) firstAway = i;
    }
    if (firstAway == n) {
        // All of it: one closed outline.
        path.moveTo(points.front());
        for (std::size_t i = 1; i < n; ++i) path.lineTo(points[i]);
        path.closeSubpath();
        return path;
    }
    // Runs in order around the lasso, starting after an edge that is left out, so that a run
    // through the first point stays one run.
    bool open = false;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t i = (firstAway + k) % n;
        if (!near(i)) {
            open = false;
            continue;
        }
        if (!open) path.moveTo(points[i]);
        path.lineTo(points[(i + 1) % n]);
        open = true;
    }
    return path;
}

void drawSnapshot(QPainter& painter, const QImage& snapshot, const QRegion& region, Size viewSize) {
    if (snapshot.isNull() || viewSize.width <= 0 || viewSize.height <= 0) return;
    const double sx = snapshot.width() / viewSize.width;
    const double sy = snapshot.height() / viewSize.height;
    for (const QRect& r : region) {
        const QRectF source(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy);
        painter.drawImage(QRectF(r), snapshot, source);
    }
}

// Dims everything but the hole: the even-odd fill of the bounds and the hole, done as the up to
// four bands around the hole so that no path has to be filled.
void dimAroundRect(QPainter& painter, const QRectF& bounds, const QRectF& hole, const QColor& dim) {
    const QRectF h = hole.intersected(bounds);
    if (h.isEmpty()) {
        painter.fillRect(bounds, dim);
        return;
    }
    painter.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width(), h.top() - bounds.top()), dim);
    painter.fillRect(QRectF(bounds.left(), h.bottom(), bounds.width(), bounds.bottom() - h.bottom()), dim);
    painter.fillRect(QRectF(bounds.left(), h.top(), h.left() - bounds.left(), h.height()), dim);
    painter.fillRect(QRectF(h.right(), h.top(), bounds.right() - h.right(), h.height()), dim);
}

} // namespace

Look defaultLook() {
    Look look;
    look.accent = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    look.red = SystemColors::red();
    look.labelFont = QApplication::font();
    look.labelFont.setPixelSize(11);
    look.labelFont.setWeight(QFont::Medium);
    look.labelFont.setStyleHint(QFont::SansSerif);
    look.buttonFont = QApplication::font();
    look.buttonFont.setPixelSize(13);
    look.buttonFont.setWeight(QFont::DemiBold);
    return look;
}

Size textSize(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

void paint(QPainter& painter, const Scene& scene, const QImage& snapshot, const QRegion& region, Size viewSize,
           const Look& look) {
    const double h = viewSize.height;
    const QRectF bounds(0, 0, viewSize.width, viewSize.height);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawSnapshot(painter, snapshot, region, viewSize);

    // The area worth drawing in, with room for strokes and anti-aliasing around the region.
    const QRectF focus = QRectF(region.boundingRect()).adjusted(-4, -4, 4, 4);
    const std::vector<QPointF> lasso =
        scene.dimming == Scene::Dimming::lassoHole ? widgetPoints(scene.lasso, h) : std::vector<QPointF>{};
    const QColor dim = black(dimmingAlpha);
    switch (scene.dimming) {
    case Scene::Dimming::none:
        break;
    case Scene::Dimming::all:
        for (const QRect& r : region) painter.fillRect(r, dim);
        break;
    case Scene::Dimming::rectHole:
        // Band by band of the region: a fill is as costly as its rectangle, clipped or not.
        for (const QRect& r : region) dimAroundRect(painter, QRectF(r).intersected(bounds), widget(scene.hole, h), dim);
        break;
    case Scene::Dimming::lassoHole: {
        // Filling the whole lasso costs as much as its full size, however little of it is to be
        // redrawn: fill only its part near the region, with the same even-odd rule.
        const QRectF near = focus.intersected(bounds);
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(near);
        path.addPolygon(clippedPolygon(lasso, near));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, dim);
        break;
    }
    }

    painter.setRenderHint(QPainter::Antialiasing);
    if (scene.frame) {
        painter.setPen(QPen(inkColor(scene.frame->ink, look), scene.frame->lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(widget(scene.frame->rect, h));
    }
    if (scene.strokeLasso && lasso.size() >= 2) {
        painter.setPen(QPen(Qt::white, lassoLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outlineNear(lasso, focus));
    }
    if (scene.label) {
        const LabelPlacement& place = scene.label->placement;
        painter.setPen(Qt::NoPen);
        painter.setBrush(black(labelBackgroundAlpha));
        painter.drawRoundedRect(widget(place.background, h), labelCornerRadius, labelCornerRadius);
        const Size text = textSize(look.labelFont, scene.label->text);
        painter.setPen(Qt::white);
        painter.setFont(look.labelFont);
        painter.drawText(QRectF(place.textOrigin.x, h - place.textOrigin.y - text.height, text.width + 1, text.height),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, scene.label->text);
    }
    for (const Rect& handle : scene.handles) {
        const QRectF square = widget(handle, h);
        painter.fillRect(square, Qt::white);
        painter.setPen(QPen(look.red, handleLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(square);
    }
    if (scene.startButton) {
        const QRectF button = widget(*scene.startButton, h);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.red);
        painter.drawRoundedRect(button, startButtonCornerRadius, startButtonCornerRadius);
        const QString title = startButtonTitle();
        const Size text = textSize(look.buttonFont, title);
        painter.setPen(Qt::white);
        painter.setFont(look.buttonFont);
        const QRectF textBox(button.center().x() - text.width / 2, button.center().y() - text.height / 2,
                             text.width + 1, text.height);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, title);
    }
}

} // namespace OverlayPainter
