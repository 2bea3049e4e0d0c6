#pragma once

#include "app/editor/AnnotationList.h"
#include "core/Geometry.h"

// The undoable part of an editor document. A copy costs two pointers and a
// rectangle: the annotations are shared, never copied.
struct EditorState {
    // Later entries are drawn on top of earlier ones.
    AnnotationList annotations;
    // The part of the base image the flattened image shows, in image space.
    Rect crop;

    friend bool operator==(const EditorState&, const EditorState&) = default;
};
