/*
 * Checks the pure geometry helpers that turn selections into capture rectangles. They build a
 * rectangle from two corners, map a bottom-up view rectangle into top-down image pixels with
 * outward rounding and clipping, flip between up and down y spaces, and fit a video frame size
 * under limits. Each helper is also fed NaN, infinite, zero and negative inputs, and must then
 * give a zero-sized or minimum result rather than an undefined one.
 */
#include "core/CaptureGeometry.h"
#include "support/GeometryPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>

// Printers for test messages; at global scope so that argument-dependent lookup finds them.

static std::ostream& operator<<(std::ostream& os, Size s) { return os << s.width << " x " << s.height; }

static std::ostream& operator<<(std::ostream& os, PixelSize s) { return os << s.width << " x " << s.height; }

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr int intMax = std::numeric_limits<int>::max();

// The smaller of each coordinate becomes the origin and the differences become the size, so the
// corners may come in any order; equal corners give a zero size at that point.
TEST(CaptureGeometry, RectFromTwoCornersInAnyOrder) {
    const Rect expected{10, 20, 30, 40};
    EXPECT_EQ(CaptureGeometry::rect({10, 20}, {40, 60}), expected);
    EXPECT_EQ(CaptureGeometry::rect({40, 60}, {10, 20}), expected);
    EXPECT_EQ(CaptureGeometry::rect({10, 60}, {40, 20}), expected);
    EXPECT_EQ(CaptureGeometry::rect({5, 5}, {5, 5}), (Rect{5, 5, 0, 0}));
}

// View y grows upwards and pixel y downwards, so the pixel top comes from the view's top edge. For
// example, {10.3, 20.2, 100, 50} at scale 2 spans x 20.6 to 220.6, giving x 20 and width 201. It
// spans y (900 - 70.2) times 2 = 1659.6 to (900 - 20.2) times 2 = 1759.6, giving y 1659 and height
// 101.
TEST(CaptureGeometry, PixelRectFlipsScalesRoundsOutwardsAndClips) {
    struct Case {
        const char* what;
        Rect view;
        Size viewSize;
        Size pixels;
        Rect expected;
    };
    const Size screen{1440, 900};
    const Size retina{2880, 1800};
    // For clipping, {1400, 880, 100, 100} maps to x 2800 to 3000 and y -160 to 40. It is then cut
    // to the 2880-wide image and to row 0, which leaves 80 by 40.
    const Case cases[] = {
        {"whole view", {0, 0, 1440, 900}, screen, retina, {0, 0, 2880, 1800}},
        {"fractional edges round outwards", {10.3, 20.2, 100, 50}, screen, retina, {20, 1659, 201, 101}},
        {"y flip uses the top edge", {0, 0, 100, 100}, screen, retina, {0, 1600, 200, 200}},
        {"different scales per axis", {100, 100, 200, 100}, {1000, 500}, {1500, 1000}, {150, 600, 300, 200}},
        {"standard resolution", {0.5, 0.5, 0.25, 0.25}, screen, screen, {0, 899, 1, 1}},
        {"cut at bottom left", {-10, -10, 100, 100}, screen, retina, {0, 1620, 180, 180}},
        {"cut at top right", {1400, 880, 100, 100}, screen, retina, {2800, 0, 80, 40}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureGeometry::pixelRect(c.view, c.viewSize, c.pixels), c.expected) << c.what;
}

TEST(CaptureGeometry, PixelRectWithNothingLeftIsZeroSized) {
    struct Case {
        const char* what;
        Rect view;
        Size pixels;
    };
    const Size screen{1440, 900};
    const Case cases[] = {
        {"outside the view", {2000, 0, 10, 10}, {2880, 1800}},
        {"touching the edge from outside", {1440, 0, 10, 10}, {2880, 1800}},
        {"empty at whole pixels", {10, 10, 0, 20}, {2880, 1800}},
        {"NaN origin", {nan, 0, 10, 10}, {2880, 1800}},
        {"NaN size", {0, 0, 10, nan}, {2880, 1800}},
        {"infinite size", {0, 0, inf, inf}, {2880, 1800}},
        {"null rectangle", Rect::null(), {2880, 1800}},
        {"empty image", {0, 0, 100, 100}, {0, 0}},
        {"NaN image size", {0, 0, 100, 100}, {nan, 1800}},
        {"infinite image size", {0, 0, 100, 100}, {inf, inf}},
    };
    for (const Case& c : cases) {
        // Only width and height are checked, so any origin passes.
        const Rect r = CaptureGeometry::pixelRect(c.view, screen, c.pixels);
        EXPECT_EQ(r.width, 0) << c.what << ": " << r;
        EXPECT_EQ(r.height, 0) << c.what << ": " << r;
    }
}

// Zero, negative or NaN view sizes cannot give a scale, and they yield exactly {0, 0, 0, 0} rather
// than a zero-sized rectangle somewhere else.
TEST(CaptureGeometry, PixelRectForAnUnusableViewSizeIsTheZeroRect) {
    const Size sizes[] = {{0, 900}, {1440, 0}, {-1440, 900}, {nan, 900}, {1440, nan}};
    for (Size s : sizes)
        EXPECT_EQ(CaptureGeometry::pixelRect({0, 0, 100, 100}, s, {2880, 1800}), (Rect{0, 0, 0, 0})) << s;
}

TEST(CaptureGeometry, FlipsBetweenUpAndDownSpaces) {
    // The flip is y' = height - y - rect height, so 1080 - 0 - 50 = 1030. For the display above,
    // it is 1080 + 1080 - 1080 = 1080.
    EXPECT_EQ(CaptureGeometry::appKitRect({0, 0, 100, 50}, 1080), (Rect{0, 1030, 100, 50}));
    // A display above the primary one: negative y going down is large y going up.
    EXPECT_EQ(CaptureGeometry::appKitRect({100, -1080, 1920, 1080}, 1080), (Rect{100, 1080, 1920, 1080}));
    // The flip is its own inverse.
    const Rect r{-300, 250.5, 640, 480};
    EXPECT_EQ(CaptureGeometry::appKitRect(CaptureGeometry::appKitRect(r, 1080), 1080), r);
    // A rectangle given with negative sizes is taken as the area it covers.
    EXPECT_EQ(CaptureGeometry::appKitRect({100, 50, -100, -50}, 1080), (Rect{0, 1030, 100, 50}));

    // This is the same flip against a 900-point display: 900 - 20 - 200 = 680, and the whole
    // display maps onto itself.
    EXPECT_EQ(CaptureGeometry::displayLocalTopLeftRect({10, 20, 300, 200}, 900), (Rect{10, 680, 300, 200}));
    EXPECT_EQ(CaptureGeometry::displayLocalTopLeftRect({0, 0, 1440, 900}, 900), (Rect{0, 0, 1440, 900}));
}

// When a limit is exceeded, the size is scaled by the smaller of the two limit ratios; it is then
// rounded down to even and raised to at least 2. For example, 5120 x 2880 scales by 4096 / 5120 =
// 0.8 to 4096 x 2304, and 1000 x 3000 scales by 2304 / 3000 = 0.768 to 768 x 2304. 1001 x 601 is
// within the limits and only rounds down to 1000 x 600.
TEST(CaptureGeometry, VideoPixelSizeFitsLimitsAndIsEven) {
    struct Case {
        Size content;
        PixelSize expected;
    };
    const Case cases[] = {
        {{5120, 2880}, {4096, 2304}},
        {{1001, 601}, {1000, 600}},
        {{1920, 1080}, {1920, 1080}},
        {{8000, 1000}, {4096, 512}},
        {{1000, 3000}, {768, 2304}},
        {{4.9, 5}, {4, 4}},
        {{3, 3}, {2, 2}},
        {{2, 1}, {2, 2}},
        {{0, 100}, {2, 2}},
        {{100, 0}, {2, 2}},
        {{-640, 480}, {2, 2}},
        {{nan, 480}, {2, 2}},
        {{640, nan}, {2, 2}},
        // Infinite content scales by zero: inf * 0 is NaN, 480 * 0 is 0.
        {{inf, 480}, {2, 2}},
        {{640, inf}, {2, 2}},
        {{inf, inf}, {2, 2}},
        {{1e-310, 100}, {2, 100}},
    };
    for (const Case& c : cases) {
        // A denormal width such as 1e-310 is raised to the 2-pixel floor, while the height stays
        // 100.
        const PixelSize p = CaptureGeometry::videoPixelSize(c.content, 4096, 2304);
        EXPECT_EQ(p.width, c.expected.width) << c.content;
        EXPECT_EQ(p.height, c.expected.height) << c.content;
    }
}

// Only the invariants are checked here: both sides even, at least 2, and within the limits. A
// limit of 0 or below still allows the 2-pixel floor.
TEST(CaptureGeometry, VideoPixelSizeWithExtremeNumbersStaysDefined) {
    struct Case {
        Size content;
        int maxWidth;
        int maxHeight;
    };
    const Case cases[] = {
        {{1e300, 1e300}, 4096, 2304}, {{1e300, 1}, intMax, intMax}, {{1e18, 1e18}, intMax, intMax},
        {{640, 480}, 0, 0},           {{640, 480}, -4096, 2304},
    };
    for (const Case& c : cases) {
        const PixelSize p = CaptureGeometry::videoPixelSize(c.content, c.maxWidth, c.maxHeight);
        EXPECT_GE(p.width, 2) << c.content;
        EXPECT_GE(p.height, 2) << c.content;
        EXPECT_EQ(p.width % 2, 0) << c.content;
        EXPECT_EQ(p.height % 2, 0) << c.content;
        EXPECT_LE(p.width, std::max(c.maxWidth, 2)) << c.content;
        EXPECT_LE(p.height, std::max(c.maxHeight, 2)) << c.content;
    }
    // int's maximum, 2147483647, is odd, so a size clamped to it rounds down to 2147483646.
    EXPECT_EQ(CaptureGeometry::videoPixelSize({1e18, 1e18}, intMax, intMax), (PixelSize{intMax - 1, intMax - 1}));
}

} // namespace
