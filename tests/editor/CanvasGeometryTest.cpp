// The canvas's geometry without a widget: the view mapping, the gestures'
// shapes and thresholds, Shift snapping, the crop trim, the eraser's hit test
// and the text tool's selection rules.
#include <gtest/gtest.h>

#include <cmath>

#include "EditorTestSupport.h"
#include "app/editor/AnnotationHitTest.h"
#include "app/editor/CanvasGestures.h"
#include "app/editor/CanvasMapping.h"

namespace {

using namespace CanvasGestures;

// Compares both coordinates within 1e-9 and prints the actual point on failure, so rows that use
// hypot and square roots can be checked without demanding exact equality.
void expectNear(Point actual, Point expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what << " " << actual;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what << " " << actual;
}

// The rows show how the scale is chosen: at most 1 / pixelScale (natural size), otherwise the crop
// fitted into the view less 16 points on each side, never below 0.01. In "width decides", 1032 −
// 32 = 1000 gives 1000 / 3000; in "height decides", 532 − 32 = 500 gives 500 / 2000. An empty view
// or an empty crop falls back to scale 1, even at pixelScale 2.
TEST(CanvasMappingTest, FitsTheCropWithAMarginNeverAboveNaturalSize) {
    struct Row {
        const char* what;
        Rect crop;
        Size view;
        double pixelScale;
        double scale;
    };
    const Row rows[] = {
        {"room to spare: natural size at 2×", {0, 0, 400, 300}, {800, 600}, 2, 0.5},
        {"room to spare at 1×", {0, 0, 400, 300}, {800, 600}, 1, 1},
        {"width decides", {0, 0, 3000, 2000}, {1032, 2000}, 1, 1000.0 / 3000},
        {"height decides", {10, 10, 3000, 2000}, {5000, 532}, 1, 500.0 / 2000},
        {"never below 1/100", {0, 0, 1e6, 1e6}, {800, 600}, 1, 0.01},
        {"an empty view", {0, 0, 400, 300}, {0, 600}, 1, 1},
        {"an empty crop", {0, 0, 0, 300}, {800, 600}, 2, 1},
    };
    // For every row the offset centres the scaled crop in the view, so dx and dy come out negative
    // when the scaled crop is wider or taller than the view.
    for (const Row& row : rows) {
        const CanvasMapping map(row.crop, row.view, row.pixelScale);
        EXPECT_DOUBLE_EQ(map.scale, row.scale) << row.what;
        EXPECT_DOUBLE_EQ(map.offset.dx, (row.view.width - row.crop.width * map.scale) / 2) << row.what;
        EXPECT_DOUBLE_EQ(map.offset.dy, (row.view.height - row.crop.height * map.scale) / 2) << row.what;
    }

    // Traced: the offset is ((800 − 400 × 0.5) / 2, (600 − 300 × 0.5) / 2) = (300, 225).
    // imagePoint inverts view = offset + (image − crop origin) × scale, so (0, 0) gives ((0 − 300)
    // / 0.5 + 100, (0 − 225) / 0.5 + 50) = (−500, −400).
    const CanvasMapping map({100, 50, 400, 300}, {800, 600}, 2); // scale 0.5, offset (300, 225)
    expectNear(map.imagePoint({300, 225}), {100, 50}, "the crop's corner");
    expectNear(map.imagePoint({0, 0}), {-500, -400}, "outside the image, not clamped");
    EXPECT_EQ(map.viewRect({100, 50, 400, 300}), (Rect{300, 225, 200, 150}));
    // Widget coordinates have y down from the top edge.
    expectNear(map.imagePoint(map.fromWidget({300, 375})), {100, 50}, "widget to image");
    // The view's y runs upward: widget y 375 is view y 600 − 375 = 225, the crop's corner.
    // imageToWidget is the QTransform used for painting, and the round trip back through
    // fromWidget and imagePoint must land on the same image point.
    const QPointF widget = map.imageToWidget().map(QPointF(300, 200));
    expectNear(map.imagePoint(map.fromWidget(widget)), {300, 200}, "the painter's transform agrees");
}

// With Shift, lines and arrows keep their length and turn to the nearest multiple of 45°: (10, 3)
// is about 17° and goes to 0°, while (10, 6) is about 31° and goes to 45°. Rectangles and ellipses
// become squares with a side of max(|dx|, |dy|) and keep each sign. For the ellipse, from (10, 10)
// to (13, 2) has dx 3 and dy −8, so the side is 8 and the end is (18, 2).
TEST(CanvasGesturesTest, ShiftSnapsLinesTo45DegreesAndBoxesToSquares) {
    struct Row {
        ShapeKind kind;
        Point from, p, expected;
    };
    // On a 45° diagonal both components equal the length divided by √2.
    const double d = std::hypot(10, 6) / std::sqrt(2);
    const Row rows[] = {
        {ShapeKind::arrow, {0, 0}, {10, 3}, {std::hypot(10, 3), 0}},
        {ShapeKind::arrow, {0, 0}, {10, 6}, {d, d}},
        {ShapeKind::line, {5, 5}, {5 - 3, 5 + 40}, {5, 5 + std::hypot(3, 40)}},
        {ShapeKind::line, {0, 0}, {-10, -1}, {-std::hypot(10, 1), 0}},
        {ShapeKind::rectangle, {0, 0}, {-5, 2}, {-5, 5}},
        {ShapeKind::ellipse, {10, 10}, {13, 2}, {18, 2}},
        {ShapeKind::rectangle, {0, 0}, {0, -3}, {3, -3}}, // a zero component counts as positive
        {ShapeKind::ellipse, {0, 0}, {0, 0}, {0, 0}},
    };
    // Without Shift, every kind ends exactly at the pointer.
    for (const Row& row : rows) {
        expectNear(shapeEnd(row.kind, row.from, row.p, true), row.expected, "with Shift");
        expectNear(shapeEnd(row.kind, row.from, row.p, false), row.p, "without Shift");
    }
    // A drag keeps colour, width and kind; only the end moves.
    Annotation arrow = *startAnnotation(EditorTool::arrow, {0, 0}, PaletteColor::green, 7);
    // Starting at the origin, Shift snaps (10, 3) to the horizontal with length hypot(10, 3).
    dragTo(arrow, {0, 0}, {10, 3}, true);
    const auto& s = std::get<Annotation::Shape>(arrow.kind);
    EXPECT_EQ(s.kind, ShapeKind::arrow);
    EXPECT_EQ(s.color, PaletteColor::green);
    EXPECT_EQ(s.width, 7);
    expectNear(s.to, {std::hypot(10, 3), 0}, "dragged");
}

// Crop, eraser and text start no annotation, because their gestures edit something else. A pen
// stroke starts with the press point as its only point, and each call draws a new id.
TEST(CanvasGesturesTest, WhatAGestureStartsAndWhatIsBigEnoughToKeep) {
    EXPECT_FALSE(startAnnotation(EditorTool::crop, {1, 1}, PaletteColor::red, 4));
    EXPECT_FALSE(startAnnotation(EditorTool::eraser, {1, 1}, PaletteColor::red, 4));
    EXPECT_FALSE(startAnnotation(EditorTool::text, {1, 1}, PaletteColor::red, 4));
    const Annotation penStroke = *startAnnotation(EditorTool::pen, {1, 2}, PaletteColor::red, 4);
    EXPECT_EQ(std::get<Annotation::Pen>(penStroke.kind), (Annotation::Pen{{{1, 2}}, PaletteColor::red, 4}));
    EXPECT_NE(penStroke.id, startAnnotation(EditorTool::pen, {1, 2}, PaletteColor::red, 4)->id) << "fresh ids";

    struct Row {
        const char* what;
        Annotation annotation;
        bool kept;
    };
    // Pen and highlighter strokes are kept even as a single point. A shape is kept only when its
    // ends are at least 3 apart: 2.99 fails, 3 passes, and (2.2, 2.2) is about 3.11 apart. A
    // redaction needs both sides to be at least 3.
    const Row rows[] = {
        {"a pen click (one point)", pen({{5, 5}}), true},
        {"a highlighter click", highlighter({{5, 5}}), true},
        {"a rectangle click", shape(ShapeKind::rectangle, {5, 5}, {5, 5}), false},
        {"a line 2.99 long", shape(ShapeKind::line, {0, 0}, {2.99, 0}), false},
        {"an arrow 3 long", shape(ShapeKind::arrow, {0, 0}, {0, -3}), true},
        {"an ellipse with ends 3 apart diagonally", shape(ShapeKind::ellipse, {0, 0}, {2.2, 2.2}), true},
        {"a redaction 2 wide", redaction({0, 0, 2, 10}), false},
        {"a redaction 3 × 3", redaction({0, 0, 3, 3}), true},
        {"a redaction 10 × 2.5", redaction({0, 0, 10, 2.5}), false},
    };
    for (const Row& row : rows) EXPECT_EQ(isKept(row.annotation), row.kept) << row.what;

    // A point is added only when it is at least 1 from the last kept point. (0.6, 0.6) is about
    // 0.85 away and is dropped; (0.6, 0.8) is exactly 1 away and is added. (1.2, 1.2) is then only
    // about 0.72 from (0.6, 0.8), so it is dropped too.
    Annotation stroke = pen({{0, 0}});
    EXPECT_FALSE(extendStroke(stroke, {0.6, 0.6})) << "under 1 pixel from the last point";
    EXPECT_TRUE(extendStroke(stroke, {0.6, 0.8}));
    EXPECT_FALSE(extendStroke(stroke, {1.2, 1.2}));
    EXPECT_EQ(std::get<Annotation::Pen>(stroke.kind).points.size(), 2u);

    // The drag from (10, 10) to (4, 13) is normalised to x 4, width 6, height 3, and Shift is
    // ignored for redactions.
    Annotation box = *startAnnotation(EditorTool::redact, {10, 10}, PaletteColor::red, 4);
    dragTo(box, {10, 10}, {4, 13}, true);
    EXPECT_EQ(std::get<Annotation::Redaction>(box.kind).rect, (Rect{4, 10, 6, 3})) << "Shift does not square it";
}

// croppedTo intersects the drag with the current crop and widens fractions outward to whole
// pixels. For example, left 20.5 becomes 20, and the right edge 49.6 becomes 50, giving width 30;
// the bottom edge 50.1 becomes 51, giving height 31. A result narrower or shorter than 4 is
// nullopt: trimming {107, 0, 50, 200} to x 107–110 leaves 3. An empty intersection and a zero-size
// click are also nullopt.
TEST(CanvasGesturesTest, ACropOnlyShrinksToWholePixelsAndAtLeast4x4) {
    const Rect current{10, 10, 100, 80};
    struct Row {
        const char* what;
        Rect drag;
        std::optional<Rect> crop;
    };
    const Row rows[] = {
        {"inside", {20, 20, 30, 30}, Rect{20, 20, 30, 30}},
        {"fractions widen outward", {20.5, 20.2, 29.1, 29.9}, Rect{20, 20, 30, 31}},
        {"partly outside: trimmed", {0, 50, 50, 100}, Rect{10, 50, 40, 40}},
        {"all around: the current crop", {-100, -100, 1000, 1000}, current},
        {"3 × 100 after trimming", {107, 0, 50, 200}, std::nullopt},
        {"4 × 4", {50, 50, 4, 4}, Rect{50, 50, 4, 4}},
        {"outside", {200, 200, 30, 30}, std::nullopt},
        {"a click", {50, 50, 0, 0}, std::nullopt},
    };
    // current is the crop in image coordinates, so a drag that covers it entirely returns it
    // unchanged.
    for (const Row& row : rows) EXPECT_EQ(croppedTo(row.drag, current), row.crop) << row.what;
}

// The reach is width / 2 + tolerance: 2 + 3 = 5 for width 4. At the round end, (53.5, 3.5) is
// about 4.95 from (50, 0) and counts as a hit. A single point is a disc of radius 3 + 3 = 6. Only
// the outlines of rectangles and ellipses count, and an arrow's wings are not tested. A redaction
// {10, 10, 5, 5} grows to x 7–18 and y 7–18, and x 18 is excluded. The diagonal line is hit at
// (16, 14), which is |16 − 14| / √2 ≈ 1.4 away.
TEST(AnnotationHitTestTest, StrokesAndOutlinesAreHitWithinHalfTheirWidthPlusTheTolerance) {
    using AnnotationHitTest::hits;
    struct Row {
        const char* what;
        Annotation annotation;
        Point p;
        bool hit;
    };
    // Tolerance 3 throughout.
    const Row rows[] = {
        {"on a pen stroke", pen({{0, 0}, {50, 0}}, 4), {25, 0}, true},
        {"just within 2 + 3", pen({{0, 0}, {50, 0}}, 4), {25, 4.9}, true},
        {"just beyond 2 + 3", pen({{0, 0}, {50, 0}}, 4), {25, 5.1}, false},
        {"beyond the round end", pen({{0, 0}, {50, 0}}, 4), {55.1, 0}, false},
        {"round end, diagonal", pen({{0, 0}, {50, 0}}, 4), {53.5, 3.5}, true},
        {"a curved stroke near its bend", pen({{0, 0}, {20, 20}, {40, 0}}, 2), {20, 10}, true},
        {"under a curve's control point", pen({{0, 0}, {20, 20}, {40, 0}}, 2), {20, 19}, false},
        {"a dot", pen({{10, 10}}, 6), {10, 15.9}, true},
        {"beside a dot", pen({{10, 10}}, 6), {10, 16.1}, false},
        {"a highlighter's width counts", highlighter({{0, 0}, {50, 0}}, 20), {25, 12.9}, true},
        {"a rectangle's border", shape(ShapeKind::rectangle, {0, 0}, {40, 30}, 2), {40, 15}, true},
        {"a rectangle's inside", shape(ShapeKind::rectangle, {0, 0}, {40, 30}, 2), {20, 15}, false},
        {"an ellipse's border", shape(ShapeKind::ellipse, {0, 0}, {40, 30}, 2), {20, 30}, true},
        {"an ellipse's inside", shape(ShapeKind::ellipse, {0, 0}, {40, 30}, 2), {20, 15}, false},
        {"the corner of an ellipse's box", shape(ShapeKind::ellipse, {0, 0}, {40, 30}, 2), {1, 1}, false},
        {"an arrow's shaft", shape(ShapeKind::arrow, {0, 0}, {40, 0}, 2), {20, 3.9}, true},
        {"an arrow's wing is not tested", shape(ShapeKind::arrow, {0, 0}, {40, 0}, 2), {30, 6}, false},
        {"a line", shape(ShapeKind::line, {0, 0}, {30, 30}, 2), {16, 14}, true},
        {"a redaction grown by the tolerance", redaction({10, 10, 5, 5}), {7, 7}, true},
        {"outside that", redaction({10, 10, 5, 5}), {6.9, 12}, false},
        {"the far edge is open", redaction({10, 10, 5, 5}), {18, 12}, false},
    };
    for (const Row& row : rows) EXPECT_EQ(hits(row.annotation, row.p, 3), row.hit) << row.what << " at " << row.p;
}

// The list runs bottom to top, so the first erase at (10, 10) hits both the redaction and the pen
// and removes only the pen. The second erase removes the redaction, and the third finds nothing
// and returns false.
TEST(AnnotationHitTestTest, EraseRemovesOnlyTheTopmostHit) {
    const Annotation bottom = redaction({0, 0, 20, 20}), top = pen({{0, 10}, {20, 10}}), apart = pen({{50, 50}});
    EditorState state{{bottom, top, apart}, {0, 0, 100, 100}};
    EXPECT_TRUE(AnnotationHitTest::eraseAt(state, {10, 10}, 1));
    EXPECT_EQ(state.annotations, AnnotationList({bottom, apart}));
    EXPECT_TRUE(AnnotationHitTest::eraseAt(state, {10, 10}, 1));
    EXPECT_EQ(state.annotations, AnnotationList({apart}));
    EXPECT_FALSE(AnnotationHitTest::eraseAt(state, {10, 10}, 1));
    EXPECT_EQ(state.annotations.size(), 1u);
}

// A drag counts as a rectangle once either side is over 4; 4 × 4 is still a click.
TEST(CanvasGesturesTest, TheTextToolTellsClicksFromRectanglesAndFindsLines) {
    EXPECT_FALSE(isRectangleSelection({0, 0, 3, 3})) << "a 3 × 3 drag is a click";
    EXPECT_FALSE(isRectangleSelection({0, 0, 4, 4}));
    EXPECT_TRUE(isRectangleSelection({0, 0, 5, 1}));
    EXPECT_TRUE(isRectangleSelection({0, 0, 0, 4.5}));

    // a covers y 0–10 and b covers y 20–30. The drag {50, 5, 5, 20} covers y 5–25 and touches
    // both, listed in block order, while y 12–17 lies in the gap and touches neither.
    const TextBlock a{QUuid::createUuid(), "a", {0, 0, 100, 10}}, b{QUuid::createUuid(), "b", {0, 20, 100, 10}};
    EXPECT_EQ(blocksTouching({a, b}, {50, 5, 5, 20}), (std::vector<QUuid>{a.id, b.id}));
    EXPECT_EQ(blocksTouching({a, b}, {50, 25, 5, 0}), (std::vector<QUuid>{b.id})) << "a flat drag through a line";
    EXPECT_TRUE(blocksTouching({a, b}, {50, 12, 5, 5}).empty());
    // blockAt grows each block by 4. a then reaches y 14 and b starts at y 16, so (50, 16) lies on
    // b's grown edge, and x −4.1 is past a's grown left edge at −4.
    EXPECT_EQ(blockAt({a, b}, {-3.9, 13.9})->id, a.id) << "grown by 4";
    EXPECT_EQ(blockAt({a, b}, {50, 16})->id, b.id);
    EXPECT_FALSE(blockAt({a, b}, {-4.1, 5}));
}

} // namespace
