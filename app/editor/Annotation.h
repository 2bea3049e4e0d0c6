#pragma once

#include <variant>
#include <vector>

#include <QUuid>

#include "app/editor/PaletteColor.h"
#include "app/editor/ShapeKind.h"
#include "core/Geometry.h"

// One mark on the image. Every coordinate and width is in image space: pixels
// of the base image, origin at its bottom-left corner, y up.
//
// Two annotations are equal when their ids are equal and their kinds are equal
// case by case, every payload value compared exactly.
struct Annotation {
    // A freehand stroke through at least one point.
    struct Pen {
        std::vector<Point> points;
        PaletteColor color = PaletteColor::red;
        double width = 1;
        friend bool operator==(const Pen&, const Pen&) = default;
    };
    // A freehand stroke drawn translucent, multiplied into the image.
    struct Highlighter {
        std::vector<Point> points;
        PaletteColor color = PaletteColor::yellow;
        double width = 1;
        friend bool operator==(const Highlighter&, const Highlighter&) = default;
    };
    // A shape spanned by the drag from `from` to `to`.
    struct Shape {
        ShapeKind kind = ShapeKind::rectangle;
        Point from;
        Point to;
        PaletteColor color = PaletteColor::red;
        double width = 1;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    // An opaque black box.
    struct Redaction {
        Rect rect;
        friend bool operator==(const Redaction&, const Redaction&) = default;
    };
    using Kind = std::variant<Pen, Highlighter, Shape, Redaction>;

    QUuid id;
    Kind kind;

    // A new annotation with a fresh random id.
    static Annotation make(Kind kind) { return Annotation{QUuid::createUuid(), std::move(kind)}; }

    friend bool operator==(const Annotation&, const Annotation&) = default;
};
