/*
 * Small builders and readers shared by the editor tests: one-colour ARGB32 pictures, annotations
 * of each kind made through Annotation::make with set defaults, and pixel reads in image space. In
 * image space y counts up from the bottom row, so y 0 reads the QImage's last row.
 */
#pragma once

#include <ostream>

#include <QImage>

#include "app/editor/Annotation.h"
#include "core/Geometry.h"
#include "support/GeometryPrinters.h"

// The pixel of image-space pixel (x, y): image space has y up from the bottom row.
inline QColor imagePixel(const QImage& image, int x, int y) { return image.pixelColor(x, image.height() - 1 - y); }

inline QImage filledImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

inline Annotation pen(std::vector<Point> points, double width = 4, PaletteColor color = PaletteColor::red) {
    return Annotation::make(Annotation::Pen{std::move(points), color, width});
}
// Defaults are 8 in yellow here, 4 in red for the pen and 2 in blue for shapes. Tests that leave
// them out depend on these values.
inline Annotation highlighter(std::vector<Point> points, double width = 8, PaletteColor color = PaletteColor::yellow) {
    return Annotation::make(Annotation::Highlighter{std::move(points), color, width});
}
inline Annotation shape(ShapeKind kind, Point from, Point to, double width = 2,
                        PaletteColor color = PaletteColor::blue) {
    return Annotation::make(Annotation::Shape{kind, from, to, color, width});
}
inline Annotation redaction(Rect rect) { return Annotation::make(Annotation::Redaction{rect}); }
