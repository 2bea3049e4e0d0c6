/*
 * Draws the editor's named symbols as line art from fixed Qt paths on a 24-unit grid. drawingFor
 * looks a name up and fills a Drawing with one path to outline and one to fill. paint maps the
 * grid onto a box, outlines with a round-capped pen and then fills with no pen. SymbolEngine wraps
 * the same drawing as a QIconEngine: it takes the palette's window-text colour for the icon mode
 * and centres a square in whatever rectangle Qt asks for, so icons stay sharp at any size. A name
 * with no drawing paints nothing.
 */
#include "app/editor/EditorIcons.h"

#include <string>

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace EditorIcons {

namespace {

// Pen width in grid units, scaled with the box: in a 48-pixel box (scale 2) lines are 3.6 pixels
// wide.
constexpr double strokeWidth = 1.8;

// Each drawing: outline paths stroked with round caps, and filled paths.
struct Drawing {
    // Drawn with the pen and no brush; an empty path draws nothing.
    QPainterPath stroked;
    // Drawn with the colour as brush and no pen, over the stroked path.
    QPainterPath filled;
};

// Joins the points in order with straight segments, starting with a move to the first point;
// closed adds the segment back to the first point. An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    if (closed) path.closeSubpath();
    return path;
}

// Returns false and leaves d untouched for an unknown name. Branches using addRoundedRect,
// addEllipse or addPath append to d's paths, so d must start empty, as it does in paint.
bool drawingFor(std::string_view name, Drawing& d) {
    if (name == "pencil.tip") {
        d.stroked = polyline({{4, 20}, {6.5, 13.5}, {16.5, 3.5}, {20.5, 7.5}, {10.5, 17.5}}, true);
        // The edge of the tip is a separate subpath, so it is not joined to the outline.
        d.stroked.addPath(polyline({{6.5, 13.5}, {10.5, 17.5}}));
        // A small closed triangle at the point, filled solid.
        d.filled = polyline({{4, 20}, {5.2, 16.6}, {7.4, 18.8}}, true);
    } else if (name == "highlighter") {
        d.stroked = polyline({{13, 3.5}, {20.5, 11}, {13.5, 18}, {6, 10.5}}, true);
        d.stroked.addPath(polyline({{6, 10.5}, {3.5, 15.5}, {8.5, 20.5}, {13.5, 18}}));
        d.stroked.addPath(polyline({{12, 21}, {21, 21}}));
    } else if (name == "rectangle") {
        d.stroked.addRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
    } else if (name == "rectangle.fill") {
        d.filled.addRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
    } else if (name == "circle") {
        d.stroked.addEllipse(QRectF(4, 4, 16, 16));
    } else if (name == "arrow.up.right") {
        d.stroked = polyline({{5.5, 18.5}, {18, 6}});
        d.stroked.addPath(polyline({{9, 6}, {18, 6}, {18, 15}}));
    } else if (name == "line.diagonal") {
        d.stroked = polyline({{5, 19}, {19, 5}});
    } else if (name == "crop") {
        d.stroked = polyline({{7, 3}, {7, 17}, {21, 17}});
        d.stroked.addPath(polyline({{3, 7}, {17, 7}, {17, 21}}));
    } else if (name == "eraser") {
        d.stroked = polyline({{9, 20}, {3.5, 14.5}, {13.5, 4.5}, {20.5, 11.5}, {12, 20}}, true);
        d.stroked.addPath(polyline({{7, 11}, {14, 18}}));
        d.stroked.addPath(polyline({{12, 20}, {21, 20}}));
    } else if (name == "text.viewfinder") {
        d.stroked = polyline({{3, 8}, {3, 3}, {8, 3}});
        d.stroked.addPath(polyline({{16, 3}, {21, 3}, {21, 8}}));
        d.stroked.addPath(polyline({{21, 16}, {21, 21}, {16, 21}}));
        d.stroked.addPath(polyline({{8, 21}, {3, 21}, {3, 16}}));
        d.stroked.addPath(polyline({{8, 8.5}, {16, 8.5}}));
        d.stroked.addPath(polyline({{12, 8.5}, {12, 16}}));
    } else if (name == "arrow.uturn.backward" || name == "arrow.uturn.forward") {
        QPainterPath path;
        path.moveTo(19, 20);
        path.lineTo(19, 13);
        path.quadTo(19, 8, 14, 8);
        path.lineTo(5, 8);
        path.addPath(polyline({{9.5, 3.5}, {5, 8}, {9.5, 12.5}}));
        // Mirrors about the vertical centre line (x becomes 24 − x), so the forward arrow is the
        // backward one flipped: the arrowhead point at (5, 8) moves to (19, 8).
        if (name == "arrow.uturn.forward") path = QTransform(-1, 0, 0, 1, 24, 0).map(path);
        d.stroked = path;
    } else if (name == "doc.on.doc") {
        d.stroked.addRoundedRect(QRectF(4, 8, 11, 13), 1.5, 1.5);
        d.stroked.addPath(polyline({{8.5, 8}, {8.5, 3.5}, {19.5, 3.5}, {19.5, 16.5}, {15, 16.5}}));
    } else if (name == "square.and.arrow.down") {
        d.stroked = polyline({{4, 12}, {4, 20.5}, {20, 20.5}, {20, 12}});
        d.stroked.addPath(polyline({{12, 3}, {12, 15}}));
        d.stroked.addPath(polyline({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
    } else if (name == "eye.slash") {
        QPainterPath eye;
        eye.moveTo(2, 12);
        eye.quadTo(12, 2.5, 22, 12);
        eye.quadTo(12, 21.5, 2, 12);
        // addEllipse starts its own closed subpath, so the pupil is not joined to the lid curves.
        eye.addEllipse(QPointF(12, 12), 3, 3);
        d.stroked = eye;
        d.stroked.addPath(polyline({{4, 4}, {20, 20}}));
    } else {
        return false;
    }
    return true;
}

class SymbolEngine final : public QIconEngine {
public:
    explicit SymbolEngine(std::string name) : name_(std::move(name)) {}

    // The icon state is ignored, so on and off draw the same.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor color =
            palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
        // Centres the largest square: for a 32×20 rectangle at the origin, side is 20 and the box
        // is (6, 0, 20, 20).
        const double side = std::min(rect.width(), rect.height());
        EditorIcons::paint(
            *painter, QRectF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side),
            name_, color);
    }

    // Starts from a transparent pixmap of the requested size and draws into it with paint above.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The copy needs only the name, because every drawing is rebuilt from it.
    QIconEngine* clone() const override { return new SymbolEngine(name_); }

private:
    std::string name_;
};

} // namespace

// Returns before touching the painter when the name has no drawing.
void paint(QPainter& painter, const QRectF& box, std::string_view symbolName, const QColor& color) {
    Drawing drawing;
    if (!drawingFor(symbolName, drawing)) return;
    // Saved and restored, so the caller's transform, pen, brush and render hints come back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // Scales each axis on its own, so a box that is not square stretches the symbol; a 48-unit box
    // gives scale 2.
    painter.scale(box.width() / 24, box.height() / 24);
    painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(drawing.stroked);
    // Fills after outlines, so filled shapes lie on top of strokes.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(drawing.filled);
    painter.restore();
}

// QIcon takes ownership of the engine; an unknown name gives an icon that draws nothing.
QIcon icon(std::string_view symbolName) { return QIcon(new SymbolEngine(std::string(symbolName))); }

} // namespace EditorIcons
