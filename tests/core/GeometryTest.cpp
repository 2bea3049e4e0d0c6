/*
 * Checks the Rect value type: edges read from the standardized rectangle, the difference between
 * null and empty, and offsetting, rounding out, intersecting, uniting, point containment and
 * bounding boxes. Negative sizes count as the area they cover, and NaN or infinite extents give
 * null or empty results. A null rectangle stays null through offset, integral, unite with null,
 * and grownBy.
 */
#include "core/Geometry.h"
#include "support/GeometryPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Standardizing {40, 60, -30, -40} moves the origin back by the negative size, giving {10, 20, 30,
// 40}, and every edge is read from that result.
TEST(Rect, EdgesAreThoseOfTheStandardizedRect) {
    const Rect r{10, 20, 30, 40};
    EXPECT_EQ(r.minX(), 10);
    EXPECT_EQ(r.midX(), 25);
    EXPECT_EQ(r.maxX(), 40);
    EXPECT_EQ(r.minY(), 20);
    EXPECT_EQ(r.midY(), 40);
    EXPECT_EQ(r.maxY(), 60);

    const Rect negative{40, 60, -30, -40};
    EXPECT_EQ(negative.standardized(), r);
    EXPECT_EQ(negative.minX(), 10);
    EXPECT_EQ(negative.maxX(), 40);
    EXPECT_EQ(negative.minY(), 20);
    EXPECT_EQ(negative.midY(), 40);
    EXPECT_EQ(negative.maxY(), 60);
}

TEST(Rect, NullAndEmpty) {
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_EQ(Rect::null().width, 0);
    EXPECT_EQ(Rect::null().height, 0);
    EXPECT_EQ(Rect::null().standardized(), Rect::null());

    // A zero rectangle at the origin is empty but not null; null is a separate value that also
    // reports a zero size.
    EXPECT_FALSE((Rect{0, 0, 0, 0}).isNull());
    EXPECT_TRUE((Rect{0, 0, 0, 0}).isEmpty());
    EXPECT_TRUE((Rect{5, 5, 10, 0}).isEmpty());
    // A negative width still covers area once standardized, so it is not empty, while a NaN in the
    // size or origin makes a rectangle empty.
    EXPECT_FALSE((Rect{5, 5, -10, 1}).isEmpty());
    EXPECT_TRUE((Rect{0, 0, nan, 1}).isEmpty());
    EXPECT_TRUE((Rect{nan, 0, 1, 1}).isEmpty());
}

TEST(Rect, OffsetStandardizesAndKeepsNull) {
    // {10, 10, -5, 5} standardizes to {5, 10, 5, 5} before the move by (1, -2).
    EXPECT_EQ((Rect{10, 10, -5, 5}).offsetBy(1, -2), (Rect{6, 8, 5, 5}));
    EXPECT_TRUE(Rect::null().offsetBy(10, 10).isNull());
}

// Each edge is floored or ceiled on its own. {-1.5, -0.5, 1, 1} spans x -1.5 to -0.5 and y -0.5 to
// 0.5, which round out to -2 to 0 and -1 to 1, a 2 by 2 square.
TEST(Rect, IntegralIsTheSmallestWholeRectContainingIt) {
    struct Case {
        Rect input;
        Rect expected;
    };
    const Case cases[] = {
        {{20.6, 1659.6, 200, 100}, {20, 1659, 201, 101}},
        {{0.5, 0.5, 0.2, 0.2}, {0, 0, 1, 1}},
        {{-1.5, -0.5, 1, 1}, {-2, -1, 2, 2}},
        {{3, 4, 5, 6}, {3, 4, 5, 6}},
        {{3.5, 4, -1, 6}, {2, 4, 2, 6}},
        {{7, 7, 0, 0}, {7, 7, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.input.integral(), c.expected) << c.input;

    EXPECT_TRUE(Rect::null().integral().isNull());
}

TEST(Rect, IntersectionKeepsOnlySharedArea) {
    struct Case {
        Rect a;
        Rect b;
        Rect expected;
    };
    const Rect null = Rect::null();
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {{10, 10, -10, -10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{-5, -5, 20, 3}, {0, 0, 10, 10}, null},
        {{0, 0, 10, 10}, {20, 20, 5, 5}, null},
        // Touching along an edge or at a corner shares no area.
        {{0, 0, 10, 10}, {10, 0, 10, 10}, null},
        {{0, 0, 10, 10}, {10, 10, 10, 10}, null},
        // An empty rectangle shares no area even inside the other.
        {{0, 0, 10, 10}, {5, 5, 0, 3}, null},
        {{0, 0, 10, 10}, null, null},
        {null, {0, 0, 10, 10}, null},
    };
    // Each case is checked in both orders, so intersection must be symmetric, null results
    // included.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b), c.expected) << c.a << " & " << c.b;
        EXPECT_EQ(c.b.intersection(c.a), c.expected) << c.b << " & " << c.a;
    }
}

TEST(Rect, IntersectionWithNaNOrInfiniteExtentIsNull) {
    const Rect bounds{0, 0, 100, 100};
    const Rect bad[] = {
        {nan, 0, 10, 10},   {0, nan, 10, 10},   {0, 0, nan, 10},
        {0, 0, 10, nan},    {-inf, 0, inf, 10}, // right edge is -inf + inf = NaN
        {0, -inf, 10, inf},
    };
    for (const Rect& r : bad) {
        EXPECT_TRUE(r.intersection(bounds).isNull()) << r;
        EXPECT_TRUE(bounds.intersection(r).isNull()) << r;
    }
    // A huge but finite rectangle still clips normally.
    EXPECT_EQ((Rect{-1e300, 10, 2e300, 20}).intersection(bounds), (Rect{0, 10, 100, 20}));
}

TEST(Rect, UniteIgnoresNull) {
    EXPECT_EQ((Rect{0, 0, 10, 10}).unite({20, 5, 5, 20}), (Rect{0, 0, 25, 25}));
    EXPECT_EQ((Rect{0, 0, 10, 10}).unite(Rect::null()), (Rect{0, 0, 10, 10}));
    // Null contributes nothing, so uniting it with {5, 5, -2, 2} gives that rectangle standardized
    // to {3, 5, 2, 2}.
    EXPECT_EQ(Rect::null().unite({5, 5, -2, 2}), (Rect{3, 5, 2, 2}));
    EXPECT_TRUE(Rect::null().unite(Rect::null()).isNull());
}

// Left and top edges count as inside, and right and bottom ones do not: x 40 is outside a
// rectangle that starts at 10 with width 30.
TEST(Rect, ContainsIsHalfOpen) {
    struct Case {
        Point p;
        bool inside;
    };
    const Rect r{10, 20, 30, 40};
    const Case cases[] = {
        {{10, 20}, true},     {{25, 40}, true},      {{39.999, 59.999}, true}, {{40, 30}, false},  {{20, 60}, false},
        {{9.999, 30}, false}, {{20, 19.999}, false}, {{nan, 30}, false},       {{20, nan}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << ", " << c.p.y;

    EXPECT_TRUE((Rect{40, 60, -30, -40}).contains({10, 20}));
    // A zero-width rectangle contains nothing, not even its own origin.
    EXPECT_FALSE((Rect{0, 0, 0, 10}).contains({0, 5}));
    EXPECT_FALSE(Rect::null().contains({inf, inf}));
}

} // namespace

TEST(Rect, BoundingBoxOfPointsGrownByAMargin) {
    const Point points[] = {{3, -1}, {-2, 4}, {5, 2}};
    // The points span x -2 to 5 and y -1 to 4, giving width 7 and height 5. Growing by 1.5 on
    // every side adds 3 to each size.
    EXPECT_EQ(Rect::bounding(points), (Rect{-2, -1, 7, 5}));
    EXPECT_EQ(Rect::bounding(points).grownBy(1.5), (Rect{-3.5, -2.5, 10, 8}));
    EXPECT_EQ(Rect::bounding(std::span<const Point>(points, 1)), (Rect{3, -1, 0, 0}));
    // An empty span of points gives null, and growing null keeps it null.
    EXPECT_TRUE(Rect::bounding({}).isNull());
    EXPECT_TRUE(Rect::null().grownBy(4).isNull());
}
