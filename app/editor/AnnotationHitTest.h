#pragma once

#include "app/editor/Annotation.h"
#include "app/editor/EditorState.h"

// Which annotation a point touches, for the eraser. Image space throughout.
namespace AnnotationHitTest {

// Whether p touches the annotation with the given tolerance (image pixels):
// - a redaction: its rectangle grown by tolerance on every side;
// - a pen or highlighter stroke: the outline of its smoothed path stroked with
//   width + 2 × tolerance, round caps and joins, miter limit 10;
// - a shape: the same outline test along its border (rectangle, ellipse) or
//   its segment (arrow, line); the inside of a rectangle or ellipse is no hit.
bool hits(const Annotation& annotation, Point p, double tolerance);

// Removes the topmost annotation of state that p hits; answers whether one was
// removed. At most one per call.
bool eraseAt(EditorState& state, Point p, double tolerance);

} // namespace AnnotationHitTest
