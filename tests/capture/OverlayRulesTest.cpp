// The overlay's rules without a display: what each state draws (holes, outlines, the size label
// and the Start Recording button and where they go), the part of the view a change repaints,
// the cursor table, and how mouse and keys make selections. Also the toolbar model's texts and
// callbacks and the toolbar's placement.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/capture/OverlayGeometry.h"
#include "app/capture/OverlayInteraction.h"
#include "app/capture/ToolbarModel.h"
#include "app/capture/ToolbarPanel.h"
#include "support/GeometryPrinters.h"

namespace {

using namespace OverlayGeometry;
using Dimming = Scene::Dimming;

// Every letter of the size label 7 wide, 13 high.
Size fixedMeasure(const QString& text) { return {7.0 * double(text.size()), 13}; }

// A 1920 by 1080 view used as the view size in these tests, and the size a view is flipped against
// when changed areas are checked in widget pixels.
const Size screen{1920, 1080};
// The same screen as a rectangle at the origin; the start button, cursor and interaction tests
// pass it as the bounds a selection and its button must stay within.
const Rect bounds{0, 0, 1920, 1080};

// Builds a state with only mode, record target and view size set, so each test adds just the drag,
// lasso, hover or selection it checks.
ViewState viewState(CaptureMode mode, RecordTarget target = RecordTarget::area) {
    ViewState state;
    state.mode = mode;
    state.recordTarget = target;
    state.viewSize = screen;
    return state;
}

// ---- Drawing rules

TEST(OverlayRules, SizeLabelTextsArePixelsRoundedHalfAwayFromZero) {
    struct Case {
        Rect r;
        double scale;
        const char* text;
    };
    // The label counts pixels, so each side is multiplied by the scale before rounding: 100 by 50
    // at 2 gives 200 by 100, and 33.3 at 1.5 is 49.95, which rounds to 50.
    const Case cases[] = {
        {{0, 0, 100, 50}, 2, "200 \u00D7 100"},
        {{0, 0, 100, 50}, 1, "100 \u00D7 50"},
        {{0, 0, 10.25, 0.25}, 2, "21 \u00D7 1"}, // 20.5 and 0.5 go up
        {{0, 0, 33.3, 0}, 1.5, "50 \u00D7 0"},
    };
    // The rectangle is streamed with each failure so the case that broke can be told apart.
    for (const Case& c : cases) EXPECT_EQ(sizeLabelText(c.r, c.scale).toStdString(), c.text) << c.r;
}

TEST(OverlayRules, SizeLabelSitsAboveTheRectangleElseInsideItsTopAndStaysOnScreen) {
    struct Case {
        const char* what;
        Rect r;
        Rect background;
        Point text;
    };
    // With a 70 by 13 text, every background below is 78 by 17: 4 points of padding left and right
    // and 2 above and below, with the text origin 4 right of and 2 above the background's corner.
    const Size text{70, 13};
    // Larger y is higher here. A label above sits 6 over the rectangle's top, so 200 + 100 + 6 =
    // 306. Once 306 would push the 17-high background past 1080, it moves inside, to 1058 - 6 - 17
    // = 1035. The background is kept at least 4 from the left and right edges, so the right-edge
    // case starts at 1838 and ends at 1916.
    const Case cases[] = {
        {"above", {100, 200, 300, 100}, {100, 306, 78, 17}, {104, 308}},
        // 1080 - 13 - 4 = 1063 is the highest y that still fits above.
        {"just fits above", {100, 200, 300, 857}, {100, 1063, 78, 17}, {104, 1065}},
        {"inside the top", {100, 200, 300, 858}, {100, 1058 - 23, 78, 17}, {104, 1037}},
        {"left edge", {0, 200, 50, 50}, {4, 256, 78, 17}, {8, 258}},
        {"right edge", {1880, 200, 40, 50}, {1920 - 70 - 12, 256, 78, 17}, {1842, 258}},
    };
    for (const Case& c : cases) {
        const LabelPlacement placement = sizeLabelPlacement(c.r, text, screen);
        EXPECT_EQ(placement.background, c.background) << c.what;
        EXPECT_EQ(placement.textOrigin, c.text) << c.what;
    }
}

TEST(OverlayRules, StartButtonGoesBelowElseAboveElseInside) {
    struct Case {
        const char* what;
        Rect selection;
        Rect button;
    };
    // The button is 150 by 30, right-aligned to the selection and 10 away from it. Below means
    // lower y: 500 - 10 - 30 = 460, and x is 500 + 400 - 150 = 750. A selection at y 0 puts the
    // button above, at 300 + 10 = 310. A full-screen one keeps it inside, 10 from the edges. A
    // 20-wide selection at x 0 would give x -130, which is pushed to 10.
    const Case cases[] = {
        {"below, right-aligned", {500, 500, 400, 300}, {750, 460, 150, 30}},
        {"touching the bottom: above", {500, 0, 400, 300}, {750, 310, 150, 30}},
        {"whole screen: inside, bottom right", bounds, {1920 - 150 - 10, 10, 150, 30}},
        {"narrow at the left edge", {0, 500, 20, 20}, {10, 460, 150, 30}},
    };
    for (const Case& c : cases) EXPECT_EQ(startButtonRect(c.selection, bounds), c.button) << c.what;
}

TEST(OverlayRules, EachModeDrawsItsHoleOutlineAndMarks) {
    // A rectangle being dragged: hole, white 1-point outline half a point outside, label.
    ViewState state = viewState(CaptureMode::rectangle);
    // Dragging down and to the left of the start still gives a normalised hole: x from 100 to 300,
    // y from 200 to 400.
    state.dragStart = Point{300, 200};
    state.dragCurrent = Point{100, 400};
    Scene s = scene(state, fixedMeasure);
    EXPECT_EQ(s.dimming, Dimming::rectHole);
    EXPECT_EQ(s.hole, (Rect{100, 200, 200, 200}));
    // Half a point outside means the 1-wide stroke lies wholly outside the hole: each side grows
    // by 0.5, so 200 becomes 201.
    EXPECT_EQ(s.frame, (Frame{{99.5, 199.5, 201, 201}, 1, Ink::white}));
    ASSERT_TRUE(s.label);
    EXPECT_EQ(s.label->text.toStdString(), "200 \u00D7 200");
    EXPECT_TRUE(s.handles.empty());

    // A click without movement dims everything; a line of zero width still shows.
    state.dragCurrent = state.dragStart;
    // A drag that returns to its start gives the default scene, and the label goes away with the
    // hole.
    EXPECT_EQ(scene(state, fixedMeasure), Scene{});
    state.dragCurrent = Point{300, 230};
    // 0 by 30 is still a hole, so only a drag with no size in either direction drops back to full
    // dimming.
    EXPECT_EQ(scene(state, fixedMeasure).dimming, Dimming::rectHole);

    // A lasso needs two points to show.
    state = viewState(CaptureMode::freeform);
    // The scene reads the lasso through a pointer, so changes pushed into this vector show in the
    // next scene call without touching the state.
    std::vector<Point> lasso{{10, 10}};
    state.lassoPoints = &lasso;
    EXPECT_EQ(scene(state, fixedMeasure).dimming, Dimming::all);
    lasso.push_back({50, 10});
    s = scene(state, fixedMeasure);
    EXPECT_EQ(s.dimming, Dimming::lassoHole);
    EXPECT_TRUE(s.strokeLasso);
    // The scene keeps its own copy of the points, which the comparison matches against the vector.
    EXPECT_EQ(s.lasso, lasso);

    // A hovered window: a 4-point frame 2 inside its edge, accent for a capture, red for a recording.
    state = viewState(CaptureMode::window);
    EXPECT_EQ(scene(state, fixedMeasure).dimming, Dimming::all);
    // The hole keeps the negative x as given, since the test expects it unclipped.
    state.hoveredWindowRect = Rect{-100, 50, 400, 300}; // partly on another screen
    s = scene(state, fixedMeasure);
    EXPECT_EQ(s.hole, (Rect{-100, 50, 400, 300}));
    // A 4-wide stroke 2 inside the edge sits wholly within the window: each side moves in by 2, so
    // 400 by 300 becomes 396 by 296.
    EXPECT_EQ(s.frame, (Frame{{-98, 52, 396, 296}, 4, Ink::accent}));
    state.mode = CaptureMode::record;
    state.recordTarget = RecordTarget::window;
    // Only the ink follows the record mode; the same hover state gives the same frame geometry.
    EXPECT_EQ(scene(state, fixedMeasure).frame->ink, Ink::red);

    // The screen under the pointer is lit with an 8-point frame 4 inside; the others are dimmed.
    state = viewState(CaptureMode::fullscreen);
    EXPECT_EQ(scene(state, fixedMeasure).dimming, Dimming::all);
    state.isHoveredScreen = true;
    s = scene(state, fixedMeasure);
    EXPECT_EQ(s.dimming, Dimming::none);
    // 8 wide and 4 inside keep the stroke on the screen: 1920 - 8 = 1912 and 1080 - 8 = 1072.
    EXPECT_EQ(s.frame, (Frame{{4, 4, 1912, 1072}, 8, Ink::accent}));
    state.mode = CaptureMode::record;
    state.recordTarget = RecordTarget::fullscreen;
    EXPECT_EQ(scene(state, fixedMeasure).frame->ink, Ink::red);
}

TEST(OverlayRules, AreaSelectionShowsHandlesAndButtonOnlyWhenSettledAndLargeEnough) {
    ViewState state = viewState(CaptureMode::record, RecordTarget::area);
    // Record-area mode with no selection yet draws the default scene.
    EXPECT_EQ(scene(state, fixedMeasure), Scene{});
    state.selection = Rect{100, 100, 20, 20};
    Scene s = scene(state, fixedMeasure);
    // The 2-wide red frame sits 1 outside the selection on each side, so 20 becomes 22.
    EXPECT_EQ(s.frame, (Frame{{99, 99, 22, 22}, 2, Ink::red}));
    ASSERT_EQ(s.handles.size(), 8u);
    // Handles are 8 by 8 and centred on the selection's corners, so the one at (100, 100) spans 96
    // to 104. With y rising, bottom-left comes first and top-right is at index 4.
    EXPECT_EQ(s.handles[0], (Rect{96, 96, 8, 8}));   // bottomLeft first
    EXPECT_EQ(s.handles[4], (Rect{116, 116, 8, 8})); // topRight
    ASSERT_TRUE(s.startButton);
    // The button in the scene is the one startButtonRect gives for the same selection and bounds,
    // so the interaction tests can hit it by calling that function.
    EXPECT_EQ(*s.startButton, startButtonRect({100, 100, 20, 20}, bounds));

    // While the area is being dragged, only the frame and the size label are shown.
    state.areaDragInProgress = true;
    s = scene(state, fixedMeasure);
    EXPECT_TRUE(s.handles.empty());
    EXPECT_FALSE(s.startButton);
    EXPECT_TRUE(s.label);

    state.areaDragInProgress = false;
    // 15.9 points wide is too narrow for handles and a button, while the 20 by 20 selection above
    // got both.
    state.selection = Rect{100, 100, 15.9, 40};
    s = scene(state, fixedMeasure);
    EXPECT_TRUE(s.handles.empty());
    EXPECT_FALSE(s.startButton);
}

TEST(OverlayRules, LassoPathIsClosedThroughEveryPoint) {
    const QPainterPath path = lassoPath({{0, 0}, {10, 0}, {10, 10}});
    // A move to the first point, two lines, and a line back to the start make four elements; the
    // closing line leaves the current position at (0, 0).
    EXPECT_EQ(path.elementCount(), 4);
    EXPECT_EQ(path.currentPosition(), QPointF(0, 0));
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 10, 10));
    // No points give an empty path rather than a lone move.
    EXPECT_TRUE(lassoPath({}).isEmpty());
}

// ---- What a change repaints (that it covers every changed pixel is shown with real painting
// in the session tests).

TEST(OverlayRules, DragStepsRepaintOnlyAThinBand) {
    // A 4K view makes the full rectangle about 2.4 million points, so the 40000 bound shows the
    // repaint stays a narrow band.
    const Size big{3840, 2160};
    ViewState state = viewState(CaptureMode::rectangle);
    state.viewSize = big;
    state.dragStart = Point{500, 500};
    state.dragCurrent = Point{2500, 1700};
    const Scene before = scene(state, fixedMeasure);
    state.dragCurrent = Point{2503, 1702};
    const Scene after = scene(state, fixedMeasure);
    // changedArea returns widget coordinates, with y flipped against the view height passed in.
    const QRegion changed = changedArea(before, after, big);

    long long area = 0;
    for (const QRect& r : changed) area += static_cast<long long>(r.width()) * r.height();
    EXPECT_LT(area, 40000) << "a 2000 x 1200 drag that grew by 3 x 2 points";
    // The new strips and both labels are in it; the middle of the rectangle is not.
    EXPECT_TRUE(changed.contains(QPoint(2501, 2160 - 1000)));
    EXPECT_TRUE(changed.contains(widgetRect(after.label->placement.background, big.height).center()));
    // The old label's place must be repainted as well, since otherwise the label shown before
    // would stay on screen.
    EXPECT_TRUE(changed.contains(widgetRect(before.label->placement.background, big.height).center()));
    // Widget (1500, 1000) is view (1500, 1160), deep inside both the old and the new rectangle,
    // which are dimmed alike, so it is left out.
    EXPECT_FALSE(changed.contains(QPoint(1500, 1000)));

    // Equal scenes repaint nothing.
    EXPECT_TRUE(changedArea(after, after, big).isEmpty());
    // Lighting a screen repaints all of it.
    EXPECT_EQ(changedArea(Scene{}, Scene{Dimming::none, {}, {}, false, Frame{}, {}, {}, {}}, big),
              QRegion(0, 0, 3840, 2160));
}

TEST(OverlayRules, ANewLassoPointRepaintsTheTriangleItAdds) {
    std::vector<Point> lasso{{100, 100}, {200, 100}, {200, 200}};
    ViewState state = viewState(CaptureMode::freeform);
    state.lassoPoints = &lasso;
    const Scene before = scene(state, fixedMeasure);
    // With the lasso closed, the new point replaces the edge from (200, 200) to (100, 100) with
    // two edges through (150, 260). The triangle (100, 100), (200, 200), (150, 260) is what
    // changes.
    lasso.push_back({150, 260});
    const Scene after = scene(state, fixedMeasure);
    const QRegion changed = changedArea(before, after, screen);
    const QRect box = changed.boundingRect();
    // The triangle spans x 100 to 200 and view y 100 to 260, which is widget y 820 to 980. The
    // bounds allow about one point of margin for the stroke, and the width and height caps keep
    // the area close to that 100 by 160 box.
    EXPECT_LE(box.left(), 100 - 1);
    EXPECT_GE(box.right(), 200);
    EXPECT_LE(box.top(), 1080 - 260 - 1);
    EXPECT_GE(box.bottom(), 1080 - 100);
    EXPECT_LT(box.width(), 110);
    EXPECT_LT(box.height(), 170);

    // Far from the first point the triangle is a sliver of its bounding box, and so is the area.
    lasso = {{100, 100}, {1800, 900}};
    const Scene longBefore = scene(state, fixedMeasure);
    lasso.push_back({1812, 893});
    const QRegion sliver = changedArea(longBefore, scene(state, fixedMeasure), screen);
    long long area = 0;
    for (const QRect& r : sliver) area += static_cast<long long>(r.width()) * r.height();
    const QRect sliverBox = sliver.boundingRect();
    EXPECT_LT(area, static_cast<long long>(sliverBox.width()) * sliverBox.height() / 10);
    // These are points near the new tip and near the first point, in widget y; both ends of the
    // sliver have to be repainted.
    EXPECT_TRUE(sliver.contains(QPoint(1806, 1080 - 897)));
    EXPECT_TRUE(sliver.contains(QPoint(101, 1080 - 101)));
}

// ---- Cursors

TEST(OverlayRules, CursorTable) {
    const Rect selection{100, 100, 200, 100};
    // The button lies below the selection, so its centre is outside the selection and tests the
    // button's own cursor.
    const Rect button = startButtonRect(selection, bounds); // below the selection
    struct Case {
        CaptureMode mode;
        RecordTarget target;
        std::optional<Rect> selection;
        Point p;
        bool moving;
        Cursor expected;
    };
    // The selection spans x 100 to 300 and y 100 to 200, with y rising. y 200 is the top edge and
    // y 105 still counts as the bottom, so edges have some tolerance; x 94 is 6 left of the left
    // edge and still resizes. The corner (300, 200) gives a crosshair. Inside gives an open hand,
    // or a closed one while moving. Record-window mode points at windows even with a selection.
    const Case cases[] = {
        {CaptureMode::rectangle, RecordTarget::area, {}, {5, 5}, false, Cursor::crosshair},
        {CaptureMode::freeform, RecordTarget::area, {}, {5, 5}, false, Cursor::crosshair},
        {CaptureMode::window, RecordTarget::area, {}, {5, 5}, false, Cursor::pointingHand},
        {CaptureMode::fullscreen, RecordTarget::area, {}, {5, 5}, false, Cursor::pointingHand},
        {CaptureMode::record, RecordTarget::window, selection, {150, 150}, false, Cursor::pointingHand},
        {CaptureMode::record, RecordTarget::fullscreen, {}, {5, 5}, false, Cursor::pointingHand},
        {CaptureMode::record, RecordTarget::area, {}, {150, 150}, false, Cursor::crosshair},
        {CaptureMode::record,
         RecordTarget::area,
         selection,
         {button.midX(), button.midY()},
         false,
         Cursor::pointingHand},
        {CaptureMode::record, RecordTarget::area, selection, {200, 200}, false, Cursor::resizeUpDown}, // top
        {CaptureMode::record, RecordTarget::area, selection, {200, 105}, false, Cursor::resizeUpDown}, // bottom
        {CaptureMode::record, RecordTarget::area, selection, {300, 150}, false, Cursor::resizeLeftRight},
        {CaptureMode::record, RecordTarget::area, selection, {94, 146}, false, Cursor::resizeLeftRight},
        {CaptureMode::record, RecordTarget::area, selection, {300, 200}, false, Cursor::crosshair}, // corner
        {CaptureMode::record, RecordTarget::area, selection, {150, 150}, false, Cursor::openHand},
        {CaptureMode::record, RecordTarget::area, selection, {150, 150}, true, Cursor::closedHand},
        {CaptureMode::record, RecordTarget::area, selection, {800, 800}, false, Cursor::crosshair},
    };
    for (const Case& c : cases) {
        // rawValue names the mode and target, so a failing row can be found.
        EXPECT_EQ(cursor(c.mode, c.target, c.selection, c.p, c.moving, bounds), c.expected)
            << c.mode.rawValue() << "/" << c.target.rawValue() << " at " << c.p;
    }
}

TEST(OverlayRules, PointsAreClampedToTheView) {
    // Coordinates are clamped to 0 through the view size inclusive, so 2000 becomes 1080 and -1
    // becomes 0.
    EXPECT_EQ(clamped({-5, 2000}, screen), (Point{0, 1080}));
    EXPECT_EQ(clamped({1925, -1}, screen), (Point{1920, 0}));
    EXPECT_EQ(clamped({10, 20}, screen), (Point{10, 20}));
}

// ---- Mouse and keys

using Interaction = OverlayInteraction;

Interaction::Context context(CaptureMode mode, RecordTarget target = RecordTarget::area) {
    // The bounds here are the same full-screen rectangle the button and cursor rules use.
    return {mode, target, bounds};
}

// Presses at the first point, drags through the others, releases.
Interaction::UpAction drag(Interaction& interaction, const Interaction::Context& c, std::vector<Point> points) {
    // An interaction takes mouseDown, then drags, then mouseUp, which returns the action, then
    // finishMouseUp. The lasso test shows that points are only cleared at that last call, so each
    // caller must finish every release this way.
    interaction.mouseDown(points.front(), c);
    for (std::size_t i = 1; i < points.size(); ++i) interaction.mouseDragged(points[i], c);
    Interaction::UpAction action = interaction.mouseUp(c);
    interaction.finishMouseUp();
    return action;
}

TEST(OverlayInteraction, RectangleNeedsFourByFour) {
    const auto c = context(CaptureMode::rectangle);
    Interaction interaction;
    // A press and release with no drag gives no action.
    EXPECT_TRUE(std::holds_alternative<Interaction::NoAction>(drag(interaction, c, {{10, 10}})));
    // 3 wide by 10 high is too small, since both sides must reach 4.
    EXPECT_TRUE(std::holds_alternative<Interaction::NoAction>(drag(interaction, c, {{10, 10}, {13, 20}})));
    // Only the last drag point counts: from (10, 10) to (14, 6) gives exactly 4 by 4, normalised
    // to a y of 6. This shows that 4 itself is enough.
    const auto action = drag(interaction, c, {{10, 10}, {50, 50}, {14, 6}});
    ASSERT_TRUE(std::holds_alternative<Interaction::Region>(action));
    EXPECT_EQ(std::get<Interaction::Region>(action).viewRect, (Rect{10, 6, 4, 4}));
    // After the release both drag points are cleared, so the next press starts fresh.
    EXPECT_FALSE(interaction.dragStart);
    EXPECT_FALSE(interaction.dragCurrent);
}

TEST(OverlayInteraction, LassoNeedsThreePointsAFourByFourBoxAndOnePointSpacing) {
    const auto c = context(CaptureMode::freeform);
    Interaction interaction;
    // Two points are too few, whatever their spread.
    EXPECT_TRUE(std::holds_alternative<Interaction::NoAction>(drag(interaction, c, {{0, 0}, {40, 40}})));
    // Three points spanning 40 by 3 fail because of the height under 4.
    EXPECT_TRUE(std::holds_alternative<Interaction::NoAction>(drag(interaction, c, {{0, 0}, {40, 3}, {20, 0}})));

    interaction.mouseDown({0, 0}, c);
    // (0.5, 0.5) lies about 0.71 from the last kept point, so it is dropped; (1, 0) lies exactly 1
    // away and is kept.
    interaction.mouseDragged({0.5, 0.5}, c); // closer than 1 point: dropped
    interaction.mouseDragged({1, 0}, c);
    interaction.mouseDragged({20, 0}, c);
    interaction.mouseDragged({20, 20}, c);
    EXPECT_EQ(interaction.lassoPoints, (std::vector<Point>{{0, 0}, {1, 0}, {20, 0}, {20, 20}}));
    const auto action = interaction.mouseUp(c);
    ASSERT_TRUE(std::holds_alternative<Interaction::Lasso>(action));
    // The action's path is built from the kept points, so its box is their 20 by 20 extent.
    EXPECT_EQ(std::get<Interaction::Lasso>(action).path.boundingRect(), QRectF(0, 0, 20, 20));
    interaction.finishMouseUp();
    EXPECT_TRUE(interaction.lassoPoints.empty());
}

TEST(OverlayInteraction, PickingModesActOnRelease) {
    struct Case {
        CaptureMode mode;
        RecordTarget target;
        bool window;
    };
    const Case cases[] = {{CaptureMode::window, RecordTarget::area, true},
                          {CaptureMode::fullscreen, RecordTarget::area, false},
                          {CaptureMode::record, RecordTarget::window, true},
                          {CaptureMode::record, RecordTarget::fullscreen, false}};
    for (const Case& c : cases) {
        Interaction interaction;
        // Even a long drag only picks, on release; what it picks depends on the mode and target
        // alone.
        const auto action = drag(interaction, context(c.mode, c.target), {{10, 10}, {500, 500}});
        EXPECT_EQ(std::holds_alternative<Interaction::PickWindow>(action), c.window) << c.mode.rawValue();
        EXPECT_EQ(std::holds_alternative<Interaction::PickScreen>(action), !c.window) << c.mode.rawValue();
    }
}

TEST(OverlayInteraction, AreaSelectionIsDrawnKeptMovedResizedAndReplaced) {
    const auto c = context(CaptureMode::record, RecordTarget::area);
    Interaction interaction;

    // Too small to keep.
    EXPECT_TRUE(std::holds_alternative<Interaction::AreaReleased>(drag(interaction, c, {{100, 100}, {110, 110}})));
    EXPECT_FALSE(interaction.selection);

    drag(interaction, c, {{100, 100}, {120, 120}});
    EXPECT_EQ(interaction.selection, (Rect{100, 100, 20, 20}));
    // After the release areaDrag is cleared, while the selection stays.
    EXPECT_FALSE(interaction.areaDrag);

    // A press outside the current selection draws a new one, which replaces it.
    drag(interaction, c, {{300, 200}, {500, 400}});
    EXPECT_EQ(interaction.selection, (Rect{300, 200, 200, 200}));

    // Moved from inside; pushed against the right and top edges it slides, keeping its size.
    EXPECT_EQ(interaction.mouseDown({400, 300}, c), Interaction::DownAction::areaPressed);
    EXPECT_TRUE(interaction.isMovingSelection());
    interaction.mouseDragged({450, 310}, c);
    EXPECT_EQ(interaction.selection, (Rect{350, 210, 200, 200}));
    interaction.mouseDragged({1920, 1080}, c);
    // The pointer offset would put the origin at (1820, 980); that is clamped so the right edge is
    // 1920 and the top is 1080, keeping the selection 200 by 200.
    EXPECT_EQ(interaction.selection, (Rect{1720, 880, 200, 200}));
    interaction.mouseUp(c);
    interaction.finishMouseUp();

    // The right handle dragged past the left edge flips the selection; further drags keep
    // moving the same (now left) edge.
    interaction.selection = Rect{300, 200, 200, 100};
    // x 500 is the right edge, so the press picks the right resize handle rather than a move.
    interaction.mouseDown({500, 250}, c);
    ASSERT_TRUE(interaction.areaDrag);
    EXPECT_EQ(*interaction.areaDrag, Interaction::AreaDrag(Interaction::ResizeArea{SelectionHandle::right}));
    interaction.mouseDragged({300, 260}, c); // onto the left edge: zero wide, still there
    // The y of the drag is ignored by a left-right handle, and a width of zero is kept rather than
    // dropped.
    EXPECT_EQ(interaction.selection, (Rect{300, 200, 0, 100}));
    interaction.mouseDragged({200, 260}, c);
    // Past the left edge the rectangle is normalised. The old left edge at 300 becomes the fixed
    // right edge, and the dragged edge keeps following the pointer.
    EXPECT_EQ(interaction.selection, (Rect{200, 200, 100, 100}));
    interaction.mouseDragged({150, 260}, c);
    EXPECT_EQ(interaction.selection, (Rect{150, 200, 150, 100}));
    interaction.mouseUp(c);
    interaction.finishMouseUp();

    // The Start Recording button, then a press outside that starts anew.
    const Rect button = startButtonRect(*interaction.selection, bounds);
    // A press on the button reports startRecording and leaves the selection alone.
    EXPECT_EQ(interaction.mouseDown({button.midX(), button.midY()}, c), Interaction::DownAction::startRecording);
    EXPECT_EQ(interaction.selection, (Rect{150, 200, 150, 100}));
    // A press away from the selection and its button clears it at once, and the next drag builds a
    // new one from the press point.
    EXPECT_EQ(interaction.mouseDown({1000, 900}, c), Interaction::DownAction::areaPressed);
    EXPECT_FALSE(interaction.selection);
    interaction.mouseDragged({1100, 1000}, c);
    EXPECT_EQ(interaction.selection, (Rect{1000, 900, 100, 100}));
}

TEST(OverlayInteraction, KeyTable) {
    using Key = Interaction::Key;
    using Action = Interaction::KeyAction;
    struct Case {
        CaptureMode mode;
        RecordTarget target;
        bool selection;
        Key key;
        Action expected;
    };
    // Return and Enter act alike. In record-area mode they start recording with or without a
    // selection. In full-screen modes they pick the screen, and in the drawing and window modes
    // they do nothing. Escape first clears a selection and only cancels when there is none. Other
    // keys are passed on.
    const Case cases[] = {
        {CaptureMode::rectangle, RecordTarget::area, false, Key::returnKey, Action::nothing},
        {CaptureMode::freeform, RecordTarget::area, false, Key::enter, Action::nothing},
        {CaptureMode::window, RecordTarget::area, false, Key::returnKey, Action::nothing},
        {CaptureMode::fullscreen, RecordTarget::area, false, Key::returnKey, Action::pickScreen},
        {CaptureMode::fullscreen, RecordTarget::area, false, Key::enter, Action::pickScreen},
        {CaptureMode::record, RecordTarget::area, true, Key::returnKey, Action::startRecording},
        {CaptureMode::record, RecordTarget::area, false, Key::enter, Action::startRecording},
        {CaptureMode::record, RecordTarget::window, false, Key::returnKey, Action::nothing},
        {CaptureMode::record, RecordTarget::fullscreen, false, Key::enter, Action::pickScreen},
        {CaptureMode::record, RecordTarget::area, true, Key::escape, Action::clearSelections},
        {CaptureMode::record, RecordTarget::area, false, Key::escape, Action::cancel},
        {CaptureMode::record, RecordTarget::window, false, Key::escape, Action::cancel},
        {CaptureMode::rectangle, RecordTarget::area, false, Key::escape, Action::cancel},
        {CaptureMode::rectangle, RecordTarget::area, false, Key::other, Action::passOn},
    };
    for (const Case& c : cases) {
        Interaction interaction;
        // The selection size only needs to be non-empty; the key table checks whether one is
        // there.
        if (c.selection) interaction.selection = Rect{0, 0, 50, 50};
        EXPECT_EQ(interaction.key(c.key, context(c.mode, c.target)), c.expected)
            << c.mode.rawValue() << "/" << c.target.rawValue() << " key " << int(c.key);
    }
}

// ---- Toolbar

TEST(ToolbarModel, HintsEndWithTheEscapeNote) {
    struct Case {
        CaptureMode mode;
        RecordTarget target;
        const char* hint;
    };
    // The freeform row gives a window target, and its hint still names freeform, so the target
    // only changes the text in record mode.
    const Case cases[] = {
        {CaptureMode::rectangle, RecordTarget::area, "Rectangle: Drag to select an area"},
        {CaptureMode::freeform, RecordTarget::window, "Freeform: Draw around the area to capture"},
        {CaptureMode::window, RecordTarget::area, "Window: Click a window to capture it"},
        {CaptureMode::fullscreen, RecordTarget::area, "Full screen: Click a screen (or press Return) to capture it"},
        {CaptureMode::record, RecordTarget::area,
         "Drag to select an area, adjust it, then press Start Recording or Return"},
        {CaptureMode::record, RecordTarget::window, "Click a window to start recording it"},
        {CaptureMode::record, RecordTarget::fullscreen, "Click a screen (or press Return) to record it"},
    };
    for (const Case& c : cases) {
        const ToolbarModel model(c.mode, c.target, CaptureDelay::none);
        EXPECT_EQ(model.hint().toStdString(), c.hint);
        // instruction is the hint plus a middle dot and the escape note.
        EXPECT_EQ(model.instruction().toStdString(), std::string(c.hint) + " \u00B7 Esc to cancel");
    }
}

TEST(ToolbarModel, ControlsReportChoicesAndOnlyTheDelayWritesItself) {
    ToolbarModel model(CaptureMode::rectangle, RecordTarget::area, CaptureDelay::none);
    // A rectangle capture cannot start a recording.
    EXPECT_FALSE(model.canStartRecording());
    // No callbacks: nothing happens and nothing fails.
    model.selectMode(CaptureMode::window);
    model.selectRecordTarget(RecordTarget::window);
    model.startRecording();
    model.cancel();
    model.chooseDelay(CaptureDelay::three);
    // Without callbacks, mode and target requests change nothing in the model, while chooseDelay
    // stores its value.
    EXPECT_EQ(model.mode(), CaptureMode::rectangle);
    EXPECT_EQ(model.recordTarget(), RecordTarget::area);
    EXPECT_EQ(model.delay(), CaptureDelay::three);

    std::vector<std::string> calls;
    model.onSelectMode = [&](CaptureMode m) { calls.push_back("mode " + std::string(m.rawValue())); };
    model.onSelectDelay = [&](CaptureDelay d) {
        // The callback reads the model's delay as well, and the expected "model 10" shows
        // chooseDelay stores the value before it calls out.
        calls.push_back("delay " + std::to_string(d.rawValue()) + " model " + std::to_string(model.delay().rawValue()));
    };
    model.onCancel = [&] { calls.push_back("cancel"); };
    int changes = 0;
    QObject::connect(&model, &ToolbarModel::modeChanged, [&] { ++changes; });
    // Choosing the mode already shown still calls onSelectMode, so the owner decides whether
    // anything changes.
    model.selectMode(CaptureMode::rectangle); // already selected: still reported
    model.chooseDelay(CaptureDelay::ten);
    model.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"mode rectangle", "delay 10 model 10", "cancel"}));
    EXPECT_EQ(changes, 0) << "a mode button never writes the mode";
    model.setMode(CaptureMode::record);
    // Only setMode writes the mode and emits modeChanged, once per call here.
    EXPECT_EQ(changes, 1);
}

TEST(ToolbarPanel, PlacementCentresTheFrameThirtyBelowTheTop) {
    struct Case {
        Rect screen;
        Size panel;
        Point origin;
    };
    // x centres the panel on the screen, at screen x + (screen width - panel width) / 2, so a 401
    // panel on the second screen lands at 1920 + 759.5 = 2679.5 without rounding. y puts the
    // panel's top 30 below the screen's top, with y rising: 1080 - 30 - 80 = 970, and 1080 + 1024
    // - 30 - 90 = 1984.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {400, 80}, {760, 970}},
        {{1920, 0, 1920, 1080}, {401, 80}, {2679.5, 970}},
        {{0, 1080, 1280, 1024}, {600, 90}, {340, 1984}}, // a screen above the primary
    };
    for (const Case& c : cases) EXPECT_EQ(ToolbarPanel::placementOrigin(c.screen, c.panel), c.origin) << c.screen;
}

} // namespace
