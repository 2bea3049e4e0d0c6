#pragma once

#include <optional>
#include <vector>

#include <QUuid>

#include "app/editor/Annotation.h"
#include "app/editor/EditorTool.h"
#include "app/editor/TextBlock.h"
#include "core/Geometry.h"

// The geometry of the canvas's mouse gestures, in image space: what a drag
// makes of an annotation and which results are big enough to keep.
namespace CanvasGestures {

// The annotation a press at p starts for tool (fresh id), with the given
// colour and width; none for the crop, eraser and text tools.
std::optional<Annotation> startAnnotation(EditorTool tool, Point p, PaletteColor color, double width);

// Appends p to a pen or highlighter stroke if it lies at least 1 pixel from the
// last point. Answers whether it did.
bool extendStroke(Annotation& stroke, Point p);

// The end point of a shape dragged from `from` to p. With Shift, arrows and
// lines snap to the nearest multiple of 45° keeping their length, and
// rectangles and ellipses become squares and circles of side max(|dx|, |dy|).
Point shapeEnd(ShapeKind kind, Point from, Point p, bool shift);

// Moves a shape or redaction being dragged to p (drag start dragStart).
void dragTo(Annotation& annotation, Point dragStart, Point p, bool shift);

// Whether a finished drag is kept: strokes always (even a single point),
// redactions at least 3 × 3, shapes whose ends are at least 3 apart.
bool isKept(const Annotation& annotation);

// The new crop for a crop drag: the drag rectangle widened to whole pixels and
// trimmed to the current crop; none if that is under 4 pixels either way.
std::optional<Rect> croppedTo(const Rect& dragRect, const Rect& currentCrop);

// Whether two rectangles overlap (a rectangle of zero width or height, such as
// a flat selection drag, overlaps what it passes through).
bool intersects(const Rect& a, const Rect& b);

// Whether a text-tool drag selects by rectangle (more than 4 pixels either
// way) rather than counting as a click.
bool isRectangleSelection(const Rect& dragRect);

// The ids of the blocks a selection rectangle touches, in block order.
std::vector<QUuid> blocksTouching(const std::vector<TextBlock>& blocks, const Rect& dragRect);

// The first block whose rectangle grown by 4 pixels contains p.
std::optional<TextBlock> blockAt(const std::vector<TextBlock>& blocks, Point p);

} // namespace CanvasGestures
