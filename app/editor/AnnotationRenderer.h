#pragma once

#include <array>
#include <optional>
#include <span>

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <QPainterPath>
#include <QTransform>

#include "app/editor/Annotation.h"
#include "app/editor/EditorState.h"

class QPainter;

// Draws annotations into a painter whose user space is image space (image
// pixels, origin bottom-left, y up). The canvas draws the document with it at
// view scale and the flattened image is drawn with it at full resolution, so
// both show the same strokes, colours and arrow heads. Stateless.
namespace AnnotationRenderer {

// The palette's colours as they are drawn into one colour space: the sRGB
// values themselves, or their conversion into the target's space.
class Colors {
public:
    static const Colors& sRGB();
    static Colors in(const QColorSpace& target);
    QColor operator[](PaletteColor color) const { return colors_[static_cast<std::size_t>(color)]; }

private:
    std::array<QColor, 8> colors_;
};

// Draws one annotation and leaves the painter's state as it found it.
void draw(QPainter& painter, const Annotation& annotation, const Colors& colors = Colors::sRGB());

// The stroke path through a pen or highlighter point list: straight for one
// or two points, else quadratic curves through the midpoints of successive
// points with the points as control points, then a line to the last point.
QPainterPath smoothPath(std::span<const Point> points);

// Whether a stroke has no length at all (one point, or all points equal). Such
// a stroke is drawn as its cap: a dot for the pen, a square for the highlighter.
bool isDot(std::span<const Point> points);

struct ArrowHead {
    Point left;
    Point right;
    Point base; ///< where the shaft stops, short of the tip
};
// The head of an arrow pointing at `to`: length max(14, 4 × width), wings at
// π/7 either side of the shaft, base at 0.8 of the length.
ArrowHead arrowHead(Point from, Point to, double width);

// The outline a shape is stroked along: the rectangle's or ellipse's border,
// or the segment from `from` to `to` for arrows and lines (the head is drawn
// separately).
QPainterPath shapeOutline(const Annotation::Shape& shape);

// A rectangle, in image space, that contains everything draw() paints for
// the annotation (caps, mitred corners and arrow heads included).
Rect bounds(const Annotation& annotation);

// Draws the annotations in order into target, mapped by imageToTarget (image
// space to the target's pixels) and clipped to clip (target pixels). Large
// targets are split into horizontal bands drawn at the same time on the
// available cores, each band drawing only the annotations that reach it; the
// pixels are the same as from one painter. bands = 0 chooses their number.
void drawAnnotations(QImage& target, const QTransform& imageToTarget, const AnnotationList& annotations,
                     const Colors& colors, const QRect& clip, int bands = 0);

// The flattened image: the crop of base (widened to whole pixels) with every
// annotation drawn on it, in the base image's colour space when it has one
// (Qt's colour spaces are all RGB), else in sRGB. The result is premultiplied
// ARGB, exactly the crop's size in pixels, with the base image's resolution.
// None if the bitmap cannot be made (an empty crop, or out of memory).
std::optional<QImage> renderImage(const QImage& base, const EditorState& state, int bands = 0);

} // namespace AnnotationRenderer
