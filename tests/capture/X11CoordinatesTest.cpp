// The conversions at the X11 and toolkit boundary, and the pure parts of the X11 capture code.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <vector>

#include "core/CaptureGeometry.h"
#include "platform/DisplayCoordinates.h"
#include "platform/x11/X11Coordinates.h"
#include "platform/x11/X11ImageGrab.h"
#include "platform/x11/X11WindowList.h"
#include "support/GeometryPrinters.h"

namespace {

using namespace X11Coordinates;
using namespace DisplayCoordinates;

// One monitor layout and a rectangle in root-window pixels, with the rectangle expected both in
// display-global points and in the upward AppKit space.
struct RootCase {
    const char* what;
    std::vector<MonitorSpace> monitors; // the primary first
    QRect root;
    Rect displayGlobal;
    Rect appKit; // with the primary's height in points
};

// Display-global points keep each monitor's corner where it sits in root pixels relative to the
// primary's corner, and divide only the offset within that monitor and the size by its scale. For
// example, at 2x, root x 2000 on the monitor at 1920 gives 1920 + 80 / 2 = 1960. The AppKit y is
// then the primary's height minus y minus the height, as in 540 - 50 - 100 = 390.
TEST(X11Coordinates, RootPixelsToDisplayGlobalAndAppKit) {
    const MonitorSpace left{QRect(0, 0, 1920, 1080), 1};
    const MonitorSpace right{QRect(1920, 0, 1920, 1080), 1};
    const MonitorSpace top{QRect(0, 0, 1920, 1080), 1};
    const MonitorSpace bottom{QRect(0, 1080, 1920, 1080), 1};
    const MonitorSpace smallLeft{QRect(0, 0, 1280, 1024), 1};
    const MonitorSpace rightOfSmall{QRect(1280, 0, 1920, 1080), 1};
    const MonitorSpace left2x{QRect(0, 0, 1920, 1080), 2};
    const MonitorSpace right2x{QRect(1920, 0, 1920, 1080), 2};
    const std::vector<RootCase> cases = {
        {"window on the only monitor", {left}, QRect(100, 50, 800, 600), {100, 50, 800, 600}, {100, 430, 800, 600}},
        {"window on the right of two",
         {left, right},
         QRect(2000, 100, 300, 200),
         {2000, 100, 300, 200},
         {2000, 780, 300, 200}},
        {"window on the lower of two",
         {top, bottom},
         QRect(100, 1200, 300, 200),
         {100, 1200, 300, 200},
         {100, -320, 300, 200}},
        {"primary on the right: the left one is negative",
         {rightOfSmall, smallLeft},
         QRect(100, 50, 800, 600),
         {-1180, 50, 800, 600},
         {-1180, 430, 800, 600}},
        {"the smaller left monitor itself",
         {rightOfSmall, smallLeft},
         QRect(0, 0, 1280, 1024),
         {-1280, 0, 1280, 1024},
         {-1280, 56, 1280, 1024}},
        {"2x: sizes halve, the primary's corner stays",
         {left2x, right2x},
         QRect(100, 50, 800, 600),
         {50, 25, 400, 300},
         {50, 215, 400, 300}},
        {"2x: scaled about the right monitor's own corner",
         {left2x, right2x},
         QRect(2000, 100, 300, 200),
         {1960, 50, 150, 100},
         {1960, 390, 150, 100}},
        {"straddling: the monitor holding the centre decides",
         {left2x, right2x},
         QRect(1800, 0, 400, 200),
         {1860, 0, 200, 100},
         {1860, 440, 200, 100}},
        {"off every monitor: the primary's scale",
         {left2x, right2x},
         QRect(5000, 0, 100, 100),
         {2500, 0, 50, 50},
         {2500, 490, 50, 50}},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case passes 0 as the third argument, and every monitor list puts the primary
        // first.
        const Rect displayGlobal = displayGlobalRect(c.root, c.monitors, 0);
        EXPECT_EQ(displayGlobal, c.displayGlobal);
        // The primary's height comes from its own display-global frame, so at 2x it is 1080 / 2 =
        // 540 points, which gives the 2x case's 540 - 25 - 300 = 215.
        const double primaryHeight = displayGlobalFrame(c.monitors[0], c.monitors[0].rootRect.topLeft()).height;
        EXPECT_EQ(CaptureGeometry::appKitRect(displayGlobal, primaryHeight), c.appKit);
    }
}

// The first monitor, at root x 1280, is the primary, so the second monitor's frame starts at 0 -
// 1280 = -1280 and its size is divided by 1.5, to about 853 by 683 points.
TEST(X11Coordinates, MonitorFramesAndTheMonitorOfARectangle) {
    const std::vector<MonitorSpace> monitors = {{QRect(1280, 0, 1920, 1080), 1}, {QRect(0, 0, 1280, 1024), 1.5}};
    EXPECT_EQ(displayGlobalFrame(monitors[0], QPoint(1280, 0)), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(displayGlobalFrame(monitors[1], QPoint(1280, 0)), (Rect{-1280, 0, 1280 / 1.5, 1024 / 1.5}));

    EXPECT_EQ(monitorIndexFor(QRect(1270, 0, 40, 10), monitors), 0u); // centre at x 1290
    EXPECT_EQ(monitorIndexFor(QRect(1250, 0, 40, 10), monitors), 1u); // centre at x 1270
    // The centre (1050, 1050) lies below the second monitor's 1024 rows and left of the first
    // monitor. The shared areas are 580 x 24 = 13920 with the second monitor and 120 x 80 = 9600
    // with the first, so index 1 wins.
    EXPECT_EQ(monitorIndexFor(QRect(700, 1000, 700, 100), monitors), 1u) << "centre off both: most shared area";
    EXPECT_EQ(monitorIndexFor(QRect(5000, 5000, 10, 10), monitors), std::nullopt);
}

// Toolkit coordinates differ from display-global ones only by the primary's top-left, and the
// AppKit y is 1080 minus y. For example, (2000.5, 300.25) becomes (720.5, 300.25) and then (720.5,
// 779.75).
TEST(DisplayCoordinates, ToolkitSpaceAndAppKitPointsBothWays) {
    const QPointF primaryTopLeft(1280, 0);
    const struct {
        QPointF qt;
        Point displayGlobal;
        Point appKit; // primary 1080 high
    } cases[] = {
        {{1280, 0}, {0, 0}, {0, 1080}},
        {{1280, 1080}, {0, 1080}, {0, 0}},
        {{0, 0}, {-1280, 0}, {-1280, 1080}},
        {{2000.5, 300.25}, {720.5, 300.25}, {720.5, 779.75}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayGlobalFromQt(c.qt, primaryTopLeft), c.displayGlobal);
        EXPECT_EQ(qtFromDisplayGlobal(c.displayGlobal, primaryTopLeft), c.qt);
        EXPECT_EQ(appKitPoint(c.displayGlobal, 1080), c.appKit);
        // Flipping the AppKit point again gives the display-global point back, since y goes to
        // 1080 - (1080 - y).
        EXPECT_EQ(appKitPoint(c.appKit, 1080), c.displayGlobal);
    }
    // For rectangles only the origin shifts; width and height pass through unchanged.
    EXPECT_EQ(displayGlobalFromQt(QRectF(0, 10, 1280, 1024), primaryTopLeft), (Rect{-1280, 10, 1280, 1024}));
    EXPECT_EQ(qtFromDisplayGlobal(Rect{-1280, 10, 1280, 1024}, primaryTopLeft), QRectF(0, 10, 1280, 1024));
}

// A toolkit screen covers its position as given plus its size times its ratio. So RIGHT at (1920,
// 0), with 960 x 540 at ratio 2, covers root (1920, 0, 1920, 1080).
TEST(X11Coordinates, ToolkitScreenPairedByNameAndRootArea) {
    const std::vector<ToolkitScreen> screens = {
        {"RIGHT", QRect(1920, 0, 960, 540), 2},
        {"LEFT", QRect(0, 0, 960, 540), 2},
        {"OTHER", QRect(0, 0, 1920, 1080), 1},
    };
    // LEFT and OTHER both cover root (0, 0, 1920, 1080), so the name is what picks index 1 over
    // index 2.
    EXPECT_EQ(matchToolkitScreen("LEFT", QRect(0, 0, 1920, 1080), screens), 1u);
    EXPECT_EQ(matchToolkitScreen("RIGHT", QRect(1920, 0, 1920, 1080), screens), 0u);
    EXPECT_EQ(matchToolkitScreen("OTHER", QRect(0, 0, 1920, 1080), screens), 2u);
    // An unknown name still finds RIGHT, the only screen covering (1920, 0, 1920, 1080).
    EXPECT_EQ(matchToolkitScreen("renamed", QRect(1920, 0, 1920, 1080), screens), 0u) << "by area alone";
    // A matching name is not enough: no screen covers a 1280 x 1024 area, so there is no match.
    EXPECT_EQ(matchToolkitScreen("RIGHT", QRect(1920, 0, 1280, 1024), screens), std::nullopt);
    // 911 x 1.5 = 1366.5 and 513 x 1.5 = 769.5, and neither is whole, yet the root size 1367 x 769
    // is accepted.
    EXPECT_EQ(matchToolkitScreen("ODD", QRect(0, 0, 1367, 769), {{"ODD", QRect(0, 0, 911, 513), 1.5}}), 0u)
        << "rounded sizes of a fractional ratio";
}

// The shadow array is read as left, right, top and bottom insets, and is applied only when it is
// given.
TEST(X11WindowList, VisibleAreaLeavesOutAClientDrawnShadow) {
    const QRect frame(100, 100, 300, 200);
    // Without a shadow the frame is returned, even though the second rectangle is smaller.
    EXPECT_EQ(visibleWindowArea(frame, QRect(110, 130, 280, 160), std::nullopt), frame) << "decorations included";
    const std::array<uint32_t, 4> shadow = {10, 20, 5, 15}; // left, right, top, bottom
    // Insets of 10, 20, 5 and 15 give x 100 + 10 = 110, y 100 + 5 = 105, width 300 - 10 - 20 = 270
    // and height 200 - 5 - 15 = 180.
    EXPECT_EQ(visibleWindowArea(frame, QRect(100, 100, 300, 200), shadow), QRect(110, 105, 270, 180));
    const std::array<uint32_t, 4> absurd = {400, 400, 0, 0};
    // Insets of 400 + 400 exceed the 300-pixel width, so the frame is kept instead of an inverted
    // rectangle.
    EXPECT_EQ(visibleWindowArea(frame, frame, absurd), frame) << "nothing left: keep the frame";
    const std::array<uint32_t, 4> huge = {0xffffffffu, 0, 0, 0};
    // An inset of 0xffffffff is far beyond the width, and the frame is still kept.
    EXPECT_EQ(visibleWindowArea(frame, frame, huge), frame);
}

// The first argument is the override-redirect flag. Without it, the window type picks the layer.
// With it, a menu gets the pop-up layer, while the normal type and no type both land on the
// override-redirect layer.
TEST(X11WindowList, OnlyNormalWindowsOfTheWindowManagerAreOnLayerZero) {
    EXPECT_EQ(windowLayer(false, X11WindowType::none), WindowLayer::normal);
    EXPECT_EQ(windowLayer(false, X11WindowType::normal), WindowLayer::normal);
    EXPECT_EQ(windowLayer(false, X11WindowType::dialog), WindowLayer::normal);
    EXPECT_EQ(windowLayer(false, X11WindowType::utility), WindowLayer::normal);
    EXPECT_EQ(windowLayer(false, X11WindowType::dock), WindowLayer::dock);
    EXPECT_EQ(windowLayer(false, X11WindowType::desktop), WindowLayer::desktop);
    EXPECT_EQ(windowLayer(false, X11WindowType::notification), WindowLayer::notification);
    EXPECT_EQ(windowLayer(true, X11WindowType::menu), WindowLayer::popUpMenu);
    EXPECT_EQ(windowLayer(true, X11WindowType::normal), WindowLayer::overrideRedirect);
    EXPECT_EQ(windowLayer(true, X11WindowType::none), WindowLayer::overrideRedirect);
}

TEST(X11ImageGrab, ZPixmapBytesBecomeOpaqueOrPremultipliedImages) {
    // The masks 0xff0000, 0xff00 and 0xff, with lsbFirst set, read each 4-byte pixel as blue,
    // green, red and then an unused byte.
    const X11PixelLayout depth24{24, 32, 32, 0xff0000, 0xff00, 0xff, true};
    // Two pixels a row, BGRX with junk in X, then a padded second row is not needed at 32 bpp.
    const std::vector<uint8_t> bgrx = {0x10, 0x20, 0x30, 0x00, 0xff, 0x00, 0x00, 0x7f,
                                       0x00, 0xff, 0x00, 0x01, 0x00, 0x00, 0xff, 0xee};
    // The last argument is true here, yet at depth 24 the result is opaque RGB32, since there is
    // no alpha to keep.
    auto image = imageFromZPixmap(bgrx.data(), bgrx.size(), 2, 2, depth24, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    // Bytes 0x10, 0x20 and 0x30 are blue, green and red, so the pixel reads 0xff302010; the fourth
    // byte's value plays no part.
    EXPECT_EQ(image->pixel(0, 0), 0xff302010u) << "the unused byte becomes opaque";
    EXPECT_EQ(image->pixel(1, 0), 0xff0000ffu);
    EXPECT_EQ(image->pixel(0, 1), 0xff00ff00u);
    EXPECT_EQ(image->pixel(1, 1), 0xffff0000u);

    // At depth 32 with the same masks, the fourth byte is read as alpha.
    const X11PixelLayout depth32{32, 32, 32, 0xff0000, 0xff00, 0xff, true};
    const std::vector<uint8_t> argb = {0x00, 0x00, 0x40, 0x80}; // premultiplied half-transparent red
    auto translucent = imageFromZPixmap(argb.data(), argb.size(), 1, 1, depth32, true);
    ASSERT_TRUE(translucent);
    EXPECT_EQ(translucent->format(), QImage::Format_ARGB32_Premultiplied);
    // The little-endian bytes 00 00 40 80 form 0x80400000: alpha 0x80 and red 0x40, which is full
    // red scaled by that alpha.
    EXPECT_EQ(qAlpha(translucent->pixel(0, 0)), 0x80);
    // With the last argument false, the same bytes give an opaque RGB32 image, so at depth 32 the
    // flag decides whether alpha survives.
    auto flattened = imageFromZPixmap(argb.data(), argb.size(), 1, 1, depth32, false);
    ASSERT_TRUE(flattened);
    EXPECT_EQ(flattened->format(), QImage::Format_RGB32);

    const X11PixelLayout depth16{16, 16, 32, 0xf800, 0x7e0, 0x1f, true};
    const std::vector<uint8_t> rgb565 = {0x00, 0xf8, 0x1f, 0x00}; // red, blue; the row pads to 4 bytes
    // Read low byte first, 0x00, 0xf8 is 0xf800, the red mask, and 0x1f, 0x00 is 0x001f, the blue
    // mask; each full 5-bit field expands to 0xff.
    auto sixteen = imageFromZPixmap(rgb565.data(), rgb565.size(), 2, 1, depth16, false);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(sixteen->pixel(1, 0), 0xff0000ffu);
}

TEST(X11ImageGrab, ShortOrUnknownPixelDataIsAnError) {
    const X11PixelLayout depth24{24, 32, 32, 0xff0000, 0xff00, 0xff, true};
    const std::vector<uint8_t> bytes(12);
    // Two rows of two 4-byte pixels need 16 bytes. Twelve are too few, which counts as a grab
    // failure, not a format error.
    auto tooShort = imageFromZPixmap(bytes.data(), bytes.size(), 2, 2, depth24, false);
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error().code, ScreenCaptureError::grabFailed);

    // The red and blue masks are swapped here. Twelve bytes are enough for one pixel, so only the
    // layout causes this error.
    const X11PixelLayout bgr{24, 32, 32, 0xff, 0xff00, 0xff0000, true};
    auto unknown = imageFromZPixmap(bytes.data(), bytes.size(), 1, 1, bgr, false);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ScreenCaptureError::unsupportedFormat);
    EXPECT_FALSE(unknown.error().description.isEmpty());

    X11PixelLayout bigEndian = depth24;
    bigEndian.lsbFirst = false;
    // Data with the most significant byte first is refused too; the error code is not checked.
    EXPECT_FALSE(imageFromZPixmap(bytes.data(), bytes.size(), 1, 1, bigEndian, false));
}

} // namespace
