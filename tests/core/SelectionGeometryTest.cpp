/*
 * Checks the selection handles and the pure geometry functions that act on a selection rectangle:
 * finding the handle under a point, resizing by dragging a handle, moving inside bounds, and
 * placing a button next to the selection. Each test builds a table of cases and runs every row
 * through one function, streaming the case's context into the failure message. Rects are written
 * {x, y, width, height} with y growing upwards. Handles are listed counterclockwise from the
 * bottom-left corner, and that order is checked here because hit testing relies on it.
 */
#include "core/SelectionGeometry.h"
#include "core/SelectionHandle.h"
#include "support/GeometryPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace {

// Non-finite coordinates are used below to check that NaN or infinity never selects a handle.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Turns an optional handle into its raw name or "none", so EXPECT_EQ compares plain strings and a
// failure prints readable names.
std::string name(std::optional<SelectionHandle> h) { return h ? std::string(h->rawValue()) : std::string("none"); }

TEST(SelectionHandle, CasesPointsAndNamesInOrder) {
    struct Case {
        SelectionHandle handle;
        const char* raw;
        Point point;
    };
    // y grows upwards: bottom is minY.
    const Rect r{100, 200, 40, 20};
    // For r (x 100…140, y 200…220) the midpoints are x 120 and y 210, so for example right sits at
    // (140, 210) and top at (120, 220).
    const Case cases[] = {
        {SelectionHandle::bottomLeft, "bottomLeft", {100, 200}},   {SelectionHandle::bottom, "bottom", {120, 200}},
        {SelectionHandle::bottomRight, "bottomRight", {140, 200}}, {SelectionHandle::right, "right", {140, 210}},
        {SelectionHandle::topRight, "topRight", {140, 220}},       {SelectionHandle::top, "top", {120, 220}},
        {SelectionHandle::topLeft, "topLeft", {100, 220}},         {SelectionHandle::left, "left", {100, 210}},
    };
    const auto all = SelectionHandle::allCases();
    // ASSERT rather than EXPECT, because the loop indexes cases[i] by all's size and would read
    // past the table if the counts differed.
    ASSERT_EQ(all.size(), std::size(cases));
    std::unordered_set<SelectionHandle> distinct;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(all[i], c.handle) << i;
        EXPECT_EQ(c.handle.rawValue(), c.raw);
        EXPECT_EQ(SelectionHandle::fromRawValue(c.raw), c.handle);
        EXPECT_EQ(c.handle.point(r), c.point) << c.raw;
        distinct.insert(c.handle);
    }
    // All eight handles must be distinct values, so no two raw names map to equal handles.
    EXPECT_EQ(distinct.size(), all.size());
    // fromRawValue is case-sensitive: "BottomLeft" differs from "bottomLeft" only in case and
    // still yields nothing.
    EXPECT_EQ(SelectionHandle::fromRawValue("BottomLeft"), std::nullopt);
    EXPECT_EQ(SelectionHandle::fromRawValue(""), std::nullopt);
}

TEST(SelectionGeometry, HandleHitTesting) {
    struct Case {
        Point p;
        Rect r;
        std::optional<SelectionHandle> expected;
    };
    // With a 10 × 10 rectangle and a half-size of 8, neighbouring handle squares overlap, so a
    // point can lie in several and the first handle in allCases order wins.
    const Rect small{100, 100, 10, 10};
    const Rect big{100, 100, 200, 100};
    const Case cases[] = {
        // On a small rectangle the squares overlap; table order decides.
        {{105, 100}, small, SelectionHandle::bottomLeft},
        {{110, 105}, small, SelectionHandle::bottom},
        {{118, 100}, small, SelectionHandle::bottomRight},
        {{118, 110}, small, SelectionHandle::right},
        {{110, 118}, small, SelectionHandle::topRight},
        {{92, 118}, small, SelectionHandle::topLeft},
        {{95, 105}, small, SelectionHandle::bottomLeft}, // the left square is fully covered
        // The square's boundary is included: exactly 8 away on both axes hits, 8.01 does not.
        {{92, 92}, big, SelectionHandle::bottomLeft},
        {{91.99, 92}, big, std::nullopt},
        {{308, 208}, big, SelectionHandle::topRight},
        {{308.01, 208}, big, std::nullopt},
        {{200, 92}, big, SelectionHandle::bottom},
        {{308, 150}, big, SelectionHandle::right},
        {{200, 205}, big, SelectionHandle::top},
        {{95, 145}, big, SelectionHandle::left},
        {{200, 150}, big, std::nullopt},
        {{nan, 100}, big, std::nullopt},
        {{100, 100}, {nan, 100, 10, 10}, std::nullopt},
        {{inf, inf}, big, std::nullopt},
    };
    for (const Case& c : cases) {
        // 8 is the half side of each handle's square. The test is per axis, so (92, 92) lies
        // exactly 8 from the corner (100, 100) on both axes and hits.
        EXPECT_EQ(name(SelectionGeometry::handle(c.p, c.r, 8)), name(c.expected))
            << "(" << c.p.x << ", " << c.p.y << ") in " << c.r;
    }
}

TEST(SelectionGeometry, ResizeMovesOnlyTheHandlesEdgesAndFlips) {
    struct Case {
        SelectionHandle handle;
        Point to;
        Rect expected;
    };
    // Dragging moves only the edges the handle owns. For example, bottomLeft to (120, 90) sets the
    // left edge to 120 and the bottom to 90, giving x 120, width 300 − 120 = 180, y 90, height 200
    // − 90 = 110.
    const Rect r{100, 100, 200, 100}; // x 100...300, y 100...200
    const Case cases[] = {
        {SelectionHandle::bottomLeft, {120, 90}, {120, 90, 180, 110}},
        {SelectionHandle::bottom, {999, 120}, {100, 120, 200, 80}},
        {SelectionHandle::bottomRight, {350, 130}, {100, 130, 250, 70}},
        {SelectionHandle::right, {320, -999}, {100, 100, 220, 100}},
        {SelectionHandle::topRight, {250, 260}, {100, 100, 150, 160}},
        {SelectionHandle::top, {-999, 150}, {100, 100, 200, 50}},
        {SelectionHandle::topLeft, {80, 220}, {80, 100, 220, 120}},
        {SelectionHandle::left, {150, 999}, {150, 100, 150, 100}},
        // Across the opposite edge: the rectangle flips instead of going negative.
        {SelectionHandle::right, {50, 130}, {50, 100, 50, 100}},
        {SelectionHandle::top, {200, 40}, {100, 40, 200, 60}},
        {SelectionHandle::topLeft, {400, 50}, {300, 50, 100, 50}},
        // Onto the opposite corner: zero size, no minimum.
        {SelectionHandle::bottomLeft, {300, 200}, {300, 200, 0, 0}},
    };
    // Edge handles ignore the other coordinate, so bottom dragged to (999, 120) keeps x. Dragging
    // right to 50 puts that edge left of 100, giving x 50 and width 50.
    for (const Case& c : cases)
        EXPECT_EQ(SelectionGeometry::resize(r, c.handle, c.to), c.expected) << c.handle.rawValue();
}

TEST(SelectionGeometry, MoveStaysInsideBoundsAndKeepsSize) {
    struct Case {
        Rect r;
        Vector v;
        Rect expected;
    };
    // move keeps the size and clamps the origin. For example, (10, 10, 50, 50) moved by (2000,
    // 2000) stops at x 1000 − 50 = 950 and y 800 − 50 = 750.
    const Rect bounds{0, 0, 1000, 800};
    const Case cases[] = {
        {{10, 10, 50, 50}, {5, 7}, {15, 17, 50, 50}},
        {{10, 10, 50, 50}, {-30, 0}, {0, 10, 50, 50}},
        {{10, 10, 50, 50}, {2000, 2000}, {950, 750, 50, 50}},
        {{10, 10, 50, 50}, {-100, 900}, {0, 750, 50, 50}},
        // Larger than bounds: the right (top) edge wins.
        {{0, 0, 1200, 50}, {0, 0}, {-200, 0, 1200, 50}},
        {{300, 0, 1200, 50}, {-500, 0}, {-200, 0, 1200, 50}},
        {{0, 0, 50, 900}, {0, 0}, {0, -100, 50, 900}},
    };
    for (const Case& c : cases) EXPECT_EQ(SelectionGeometry::move(c.r, c.v, bounds), c.expected) << c.r;

    // Bounds may start at a negative x. The rectangle moved to x 200 is clamped to a right edge of
    // 0, so x becomes 0 − 200 = −200.
    const Rect offScreenBounds{-1440, 100, 1440, 900};
    EXPECT_EQ(SelectionGeometry::move({-100, 500, 200, 100}, {300, 0}, offScreenBounds), (Rect{-200, 500, 200, 100}));
}

TEST(SelectionGeometry, ButtonGoesBelowAboveOrInside) {
    struct Case {
        const char* what;
        Rect selection;
        Rect expected;
    };
    const Size button{150, 30};
    // buttonRect is called with margin 10. In the first row the button is right-aligned to the
    // selection's right edge, 400 + 300 − 150 = 550, and placed below it at 300 − 10 − 30 = 260.
    const Rect screen{0, 0, 1440, 900};
    const Case cases[] = {
        {"below, right-aligned", {400, 300, 300, 200}, {550, 260, 150, 30}},
        {"just fits below", {400, 50, 300, 200}, {550, 10, 150, 30}},
        {"touching the bottom: above", {400, 0, 300, 200}, {550, 210, 150, 30}},
        {"just fits above", {400, 0, 300, 850}, {550, 860, 150, 30}},
        {"fits neither: inside", {400, 0, 300, 851}, {550, 10, 150, 30}},
        {"whole screen: inside at the bottom right", screen, {1280, 10, 150, 30}},
        {"narrow at the left edge", {0, 300, 50, 100}, {10, 260, 150, 30}},
        {"past the right edge", {1300, 300, 140, 100}, {1280, 260, 150, 30}},
    };
    // Above the selection, y 0 with height 850 gives 850 + 10 = 860, and the button's top at 890
    // leaves exactly the 10 margin under 900. One more unit of height fails both sides, so the
    // button goes inside at y 0 + 10. Horizontally it is clamped into 10 … 1440 − 10 − 150 = 1280.
    for (const Case& c : cases)
        EXPECT_EQ(SelectionGeometry::buttonRect(button, c.selection, screen, 10), c.expected) << c.what;
}

TEST(SelectionGeometry, ButtonRightLimitWinsOverLeftLimit) {
    // A boundary narrower than the button: the right-hand limit is applied last.
    const Rect narrow{0, 0, 100, 900};
    // The left limit is 10 and the right limit is 100 − 10 − 150 = −60. The right limit applies
    // last, so x is −60.
    const Rect r = SelectionGeometry::buttonRect({150, 30}, {0, 300, 100, 100}, narrow, 10);
    EXPECT_EQ(r.x, -60.0);
}

} // namespace
