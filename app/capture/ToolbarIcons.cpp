/*
 * Renders named toolbar symbols into pixmaps of a given point size and device pixel ratio. Three
 * names are drawn here as black shapes on a 16-unit grid, scaled to the pixel size and then
 * recoloured; every other name goes to StatusIcons::render. The result carries the device pixel
 * ratio, so it paints at the requested point size.
 */
#include "app/capture/ToolbarIcons.h"

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "app/services/StatusIcons.h"

namespace ToolbarIcons {

namespace {

// A close mark: two strokes corner to corner.
void drawXmark(QPainter& p) {
    // Coordinates are on the 16-unit grid that pixmap scales to the final pixel size.
    p.setPen(QPen(Qt::black, 1.9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.75, 3.75), QPointF(12.25, 12.25));
    p.drawLine(QPointF(12.25, 3.75), QPointF(3.75, 12.25));
}

// A camera inside the four corners of a viewfinder.
void drawCameraViewfinder(QPainter& p) {
    p.setPen(QPen(Qt::black, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // a and b are the corners of the frame, and arm is how far each corner bracket reaches along
    // both of its edges.
    const double a = 1.25, b = 14.75, arm = 3.25;
    QPainterPath corners;
    corners.moveTo(a, a + arm);
    corners.lineTo(a, a);
    corners.lineTo(a + arm, a);
    corners.moveTo(b - arm, a);
    corners.lineTo(b, a);
    corners.lineTo(b, a + arm);
    corners.moveTo(b, b - arm);
    corners.lineTo(b, b);
    corners.lineTo(b - arm, b);
    corners.moveTo(a + arm, b);
    corners.lineTo(a, b);
    corners.lineTo(a, b - arm);
    p.drawPath(corners);

    QPainterPath body;
    body.addRoundedRect(QRectF(4.25, 6, 7.5, 5.25), 1.2, 1.2);
    body.addRect(QRectF(6.5, 4.9, 3, 1.3));
    // Winding fill and simplified() merge the top bump into the body before the lens is cut out of
    // it as a hole.
    body.setFillRule(Qt::WindingFill);
    QPainterPath lens;
    lens.addEllipse(QPointF(8, 8.6), 1.55, 1.55);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(body.simplified().subtracted(lens));
}

// A filled disc with a ring cut out of it around a centre dot.
void drawRecordCircleFill(QPainter& p) {
    QPainterPath path;
    // With odd-even fill, the area inside radius 3.3 is filled, the area between 3.3 and 4.6 is
    // empty, and the area between 4.6 and 7 is filled, which leaves a dot and an outer ring.
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(QPointF(8, 8), 7, 7);
    path.addEllipse(QPointF(8, 8), 4.6, 4.6);
    path.addEllipse(QPointF(8, 8), 3.3, 3.3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(path);
}

using Drawing = void (*)(QPainter&);

// nullptr means there is no drawing here, so pixmap falls back to StatusIcons.
Drawing ownDrawing(std::string_view symbolName) {
    if (symbolName == "xmark") return drawXmark;
    if (symbolName == "camera.viewfinder") return drawCameraViewfinder;
    if (symbolName == "record.circle.fill") return drawRecordCircleFill;
    return nullptr;
}

} // namespace

QStringList symbolNames() {
    return {QStringLiteral("rectangle.dashed"),  QStringLiteral("lasso"),
            QStringLiteral("macwindow"),         QStringLiteral("display"),
            QStringLiteral("record.circle"),     QStringLiteral("xmark"),
            QStringLiteral("camera.viewfinder"), QStringLiteral("record.circle.fill")};
}

QPixmap pixmap(std::string_view symbolName, int size, const QColor& color, qreal devicePixelRatio) {
    // A non-positive size gives a null pixmap; a non-positive ratio is taken as 1.
    if (size <= 0) return {};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Rounded up to whole pixels: 18 points at ratio 1.5 give 27 pixels, so the grid is scaled by
    // 27/16 = 1.6875.
    const int pixels = static_cast<int>(std::ceil(size * ratio));
    QImage image;
    if (const Drawing draw = ownDrawing(symbolName)) {
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixels / 16.0, pixels / 16.0);
        draw(painter);
        // The drawing is a mask: keep its coverage, take the colour.
        painter.resetTransform();
        // SourceIn keeps each pixel's coverage from the black drawing and replaces its colour, so
        // the antialiased edges survive in any colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    } else {
        image = StatusIcons::render(symbolName, pixels, color);
    }
    // A failed render yields a null pixmap.
    if (image.isNull()) return {};
    QPixmap result = QPixmap::fromImage(image);
    // With the ratio set, a 27-pixel image at ratio 1.5 paints as 18 points.
    result.setDevicePixelRatio(ratio);
    return result;
}

} // namespace ToolbarIcons
