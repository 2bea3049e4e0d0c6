// The capture service and ScreenCapturer against a real X server: a private Xvfb whose monitor
// layout (set with xrandr before the test starts) is named by GLIMMERFRAME_CAPTURE_LAYOUT.
// The tests make their own windows with solid colours on a connection of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "app/services/CaptureWarmUp.h"
#include "app/services/ScreenCapturer.h"
#include "platform/x11/X11ScreenCaptureService.h"
#include "platform/x11/XcbUtil.h"
#include "support/GeometryPrinters.h"
#include "support/X11TestPlatform.h"
#include "support/X11TestWindows.h"

namespace {

// One monitor as the tests expect to find it: its name, its frame in AppKit points (y grows upward
// from the primary's bottom edge, so a monitor below the primary has a negative y), its backing
// scale, the pixel size of its snapshot (frame size times scale, 960 x 540 at 2 giving 1920 x
// 1080) and its top-left corner in root-window pixels.
struct ExpectedScreen {
    const char* name;
    Rect appKitFrame;
    double scale;
    QSize snapshotSize;
    QPoint rootTopLeft;
};

// A point in AppKit points and the name of the screen Screen::containing must return for it. Taken
// together, the layouts' cases give half-open edges: a screen holds x from its left edge up to but
// not including its right edge, and y above its bottom edge up to and including its top edge. In
// "single", (0, 800) is on the screen while (0, 0) and (1280, 400) are not.
struct EdgeCase {
    Point point;
    const char* screen; // nullptr: no screen
};

// One monitor arrangement set up for the X server, with everything the tests check against it. The
// probe pair traces the root-to-AppKit mapping: in "sideBySide" the root rectangle (100, 50, 800,
// 600) becomes y = 1080 - 50 - 600 = 430. In "scale2" the root x 2000 lies 80 pixels into RIGHT,
// whose AppKit origin is 1920, so x = 1920 + 80 / 2 = 1960, y = 540 - 100 / 2 - 200 / 2 = 390, and
// the size halves to 150 x 100.
struct Layout {
    const char* name;
    std::vector<ExpectedScreen> screens; // in the system's order; the primary first
    std::vector<EdgeCase> edges;
    QRect probeRoot; // a window here (root pixels) ...
    Rect probeFrame; // ... has this AppKit frame
};

const std::vector<Layout>& layouts() {
    // Built once on the first call and shared by every test. The layout named in the environment
    // must match how Xvfb was really set up, or the expectations below fail. In "scale2", RIGHT
    // starts at point 1920 although LEFT is only 960 points wide, so points 960 to 1920 belong to
    // no screen, as its edge cases check.
    static const std::vector<Layout> all = {
        {"single",
         {{"screen", {0, 0, 1280, 800}, 1, {1280, 800}, {0, 0}}},
         {{{0, 0}, nullptr}, {{0, 800}, "screen"}, {{1279.5, 1}, "screen"}, {{1280, 400}, nullptr}},
         {100, 50, 800, 600},
         {100, 150, 800, 600}},
        {"sideBySide",
         {{"LEFT", {0, 0, 1920, 1080}, 1, {1920, 1080}, {0, 0}},
          {"RIGHT", {1920, 0, 1920, 1080}, 1, {1920, 1080}, {1920, 0}}},
         {{{1920, 500}, "RIGHT"},
          {{1919.5, 500}, "LEFT"},
          {{3840, 500}, nullptr},
          {{100, 0}, nullptr},
          {{100, 1080}, "LEFT"}},
         {100, 50, 800, 600},
         {100, 430, 800, 600}},
        {"stacked",
         {{"TOP", {0, 0, 1920, 1080}, 1, {1920, 1080}, {0, 0}},
          {"BOTTOM", {0, -1080, 1920, 1080}, 1, {1920, 1080}, {0, 1080}}},
         {{{500, 0}, "BOTTOM"}, {{500, 0.5}, "TOP"}, {{500, 1080}, "TOP"}, {{500, -1080}, nullptr}},
         {100, 1200, 300, 200},
         {100, -320, 300, 200}},
        {"primaryRight",
         {{"RIGHT", {0, 0, 1920, 1080}, 1, {1920, 1080}, {1280, 0}},
          {"LEFT", {-1280, 56, 1280, 1024}, 1, {1280, 1024}, {0, 0}}},
         {{{0, 500}, "RIGHT"},
          {{-0.5, 500}, "LEFT"},
          {{-1, 56}, nullptr},
          {{-1, 57}, "LEFT"},
          {{-1, 1080}, "LEFT"},
          {{-1, 1080.5}, nullptr}},
         {100, 50, 800, 600},
         {-1180, 430, 800, 600}},
        {"scale2",
         {{"LEFT", {0, 0, 960, 540}, 2, {1920, 1080}, {0, 0}},
          {"RIGHT", {1920, 0, 960, 540}, 2, {1920, 1080}, {1920, 0}}},
         {{{959.5, 10}, "LEFT"}, {{960, 10}, nullptr}, {{1920, 10}, "RIGHT"}, {{2880, 10}, nullptr}},
         {2000, 100, 300, 200},
         {1960, 390, 150, 100}},
    };
    return all;
}

const Layout* currentLayout() {
    // An unset variable and an unknown name both give nullptr, and SetUp then skips the test
    // rather than failing it.
    const char* name = std::getenv("GLIMMERFRAME_CAPTURE_LAYOUT");
    if (!name) return nullptr;
    for (const Layout& layout : layouts()) {
        if (std::strcmp(layout.name, name) == 0) return &layout;
    }
    return nullptr;
}

// Only the low 24 bits are compared, so alpha never counts. An empty image gives true.
bool allPixels(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xffffff) != (colour & 0xffffff)) return false;
        }
    }
    return true;
}

// Linear search by ID. The pointer points into content.windows, so it stays valid only while that
// content lives unchanged. nullptr means the window was not listed.
const CaptureWindow* findWindow(const ShareableContent& content, uint32_t id) {
    for (const CaptureWindow& w : content.windows) {
        if (w.windowID == id) return &w;
    }
    return nullptr;
}

// Every test that goes through this helper shares the platform's one long-lived service. Tests
// that need other options create a service of their own.
ScreenCaptureService& capture() { return x11Platform().screenCaptureService(); }

class CaptureX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Started before any test window exists, as the program starts it at launch.
        x11Platform();
    }

    void SetUp() override {
        layout = currentLayout();
        // GTEST_SKIP in SetUp keeps the test body from running, so the body may dereference layout
        // freely.
        if (!layout) GTEST_SKIP() << "GLIMMERFRAME_CAPTURE_LAYOUT names no known layout";
        // The test's own window connection must be usable before any window is shown, or the pixel
        // checks would read whatever happened to be on screen.
        ASSERT_TRUE(windows.ok());
        // The first screen of the table is the primary, so offsets and sizes from onPrimary follow
        // its corner and its scale.
        primary = layout->screens.front().rootTopLeft;
        scale = layout->screens.front().scale;
    }

    /// A rectangle of w x h points at (x, y) pixels from the primary monitor's corner.
    QRect onPrimary(int x, int y, double w, double h) const {
        // Only the size is scaled; the offset stays in pixels. At scale 2, onPrimary(100, 100,
        // 200, 150) gives (100, 100, 400, 300). Scaled sizes are truncated to whole pixels.
        return {primary.x() + x, primary.y() + y, static_cast<int>(w * scale), static_cast<int>(h * scale)};
    }

    const Layout* layout = nullptr;
    QPoint primary;
    double scale = 1;
    TestWindows windows;
};

// Screen::screens must follow the table's order index by index. Displays are matched by name,
// because their order is checked only for the primary.
TEST_F(CaptureX11, DisplaysAndScreensFollowTheMonitors) {
    auto displays = capture().displays();
    ASSERT_TRUE(displays) << displays.error().description.toStdString();
    const std::vector<Screen> screens = Screen::screens();
    ASSERT_EQ(displays->size(), layout->screens.size());
    ASSERT_EQ(screens.size(), layout->screens.size());
    // The AppKit flip is measured against the primary's height, which is 1080 in "primaryRight"
    // even though LEFT is 1024 high.
    const double primaryHeight = layout->screens.front().appKitFrame.height;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const ExpectedScreen& expected = layout->screens[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(screens[i].name, expected.name);
        EXPECT_EQ(screens[i].frame, expected.appKitFrame);
        EXPECT_EQ(screens[i].backingScaleFactor, expected.scale);
        EXPECT_EQ(screens[i].qscreen.isNull(), false);
        const auto display = std::find_if(displays->begin(), displays->end(),
                                          [&](const CaptureDisplay& d) { return d.name == expected.name; });
        ASSERT_NE(display, displays->end());
        // displayID is optional on a Screen. It must be present, and it must tie the screen to the
        // display of the same name.
        ASSERT_TRUE(screens[i].displayID);
        EXPECT_EQ(*screens[i].displayID, display->displayID);
        EXPECT_EQ(CaptureGeometry::appKitRect(display->frame, primaryHeight), expected.appKitFrame);
        EXPECT_EQ(display->pointPixelScale, expected.scale);
    }
    EXPECT_EQ(displays->front().name, layout->screens.front().name) << "the primary display comes first";
    // The primary's display frame sits at 0, 0 even where its root corner does not, as in
    // "primaryRight", where it is at root x 1280.
    EXPECT_EQ(displays->front().frame.x, 0);
    EXPECT_EQ(displays->front().frame.y, 0);
    ASSERT_TRUE(Screen::primary());
    EXPECT_EQ(Screen::primary()->name, layout->screens.front().name);
}

TEST_F(CaptureX11, SnapshotsHoldEachDisplaysPixelsInScreenOrder) {
    // A marker of its own colour near the top-left corner of every monitor.
    std::vector<uint32_t> colours;
    for (std::size_t i = 0; i < layout->screens.size(); ++i) {
        // Screen 0 gets 0x203040 and screen 1 gets 0x703040, so a snapshot holding the wrong
        // monitor's pixels shows up as a colour mismatch.
        const uint32_t colour = 0x203040u + 0x500000u * static_cast<uint32_t>(i);
        colours.push_back(colour);
        windows.show(QRect(layout->screens[i].rootTopLeft + QPoint(10, 20), QSize(40, 30)), colour);
    }
    // Sync so that the server has mapped and painted the markers before anything is captured.
    windows.sync();

    auto content = ScreenCapturer::shareableContent(capture());
    ASSERT_TRUE(content) << content.error().description().toStdString();
    auto snapshots = ScreenCapturer::snapshotAllDisplays(capture(), *content);
    ASSERT_TRUE(snapshots) << snapshots.error().description().toStdString();
    // One snapshot per monitor, in screen order, which the index-based checks below depend on.
    ASSERT_EQ(snapshots->size(), layout->screens.size());

    auto plain = X11ScreenCaptureService::create({.useSharedMemory = false, .useComposite = true, .pixelScale = {}});
    ASSERT_TRUE(plain);
    // The comparison service must really take the path without shared memory, or the equality
    // below would compare one path with itself.
    ASSERT_FALSE((*plain)->usesSharedMemory());
    for (std::size_t i = 0; i < snapshots->size(); ++i) {
        const DisplaySnapshot& snapshot = (*snapshots)[i];
        SCOPED_TRACE(layout->screens[i].name);
        EXPECT_EQ(snapshot.screen.name, layout->screens[i].name);
        EXPECT_EQ(snapshot.display.name, layout->screens[i].name);
        EXPECT_EQ(snapshot.image.size(), layout->screens[i].snapshotSize);
        EXPECT_EQ(snapshot.image.format(), QImage::Format_RGB32);
        EXPECT_EQ(snapshot.pixelScale(), layout->screens[i].scale);
        // The marker covers snapshot pixels x 10 to 49 and y 20 to 49. (25, 35) and (49, 49) lie
        // inside it and (50, 50) just outside, which pins both its place and its extent.
        EXPECT_EQ(snapshot.image.pixel(25, 35), 0xff000000u | colours[i]);
        EXPECT_EQ(snapshot.image.pixel(49, 49), 0xff000000u | colours[i]);
        EXPECT_NE(snapshot.image.pixel(50, 50), 0xff000000u | colours[i]);

        // Plain GetImage reads the same pixels.
        auto same = (*plain)->captureDisplay(snapshot.display);
        ASSERT_TRUE(same);
        // The images must be equal as QImage values, and this includes their format.
        EXPECT_EQ(*same, snapshot.image);
    }
}

TEST_F(CaptureX11, ASnapshotKeepsItsPixelsWhileLaterCapturesAndItsServiceComeAndGo) {
    // The images read through shared memory are the kept buffers themselves: one that is still
    // held must never be the buffer of a later capture, nor outlive its memory.
    auto service = X11ScreenCaptureService::create({.useSharedMemory = true, .useComposite = false, .pixelScale = {}});
    ASSERT_TRUE(service);
    ASSERT_TRUE((*service)->usesSharedMemory());
    auto displays = (*service)->displays();
    ASSERT_TRUE(displays);
    const CaptureDisplay display = displays->front();
    const QPoint marker = layout->screens.front().rootTopLeft + QPoint(10, 20);
    const xcb_window_t window = windows.show(QRect(marker, QSize(40, 30)), 0x336699);
    windows.sync();

    auto first = (*service)->captureDisplay(display);
    ASSERT_TRUE(first);
    // A deep copy, independent of the buffer that first may share, taken before any later capture
    // can reuse that buffer.
    const QImage firstCopy = first->copy();
    EXPECT_EQ(first->pixel(25, 35), 0xff336699u);
    for (const uint32_t colour : {0x993366u, 0x669933u, 0x123456u}) {
        windows.paint(window, colour);
        // Taken and dropped in turn: each goes back to the kept buffers before the next.
        auto later = (*service)->captureDisplay(display);
        ASSERT_TRUE(later);
        EXPECT_EQ(later->pixel(25, 35), 0xff000000u | colour);
        // A release in the middle of the loop, so that the last capture runs on buffers obtained
        // after it while first is still held.
        if (colour == 0x669933u) (*service)->releaseBuffers();
    }
    EXPECT_EQ(*first, firstCopy);

    // The image outlives the service and its connection, and its last copy goes on another
    // thread (the saving one does so).
    service->reset();
    EXPECT_EQ(*first, firstCopy);
    // The image is moved into the thread, so that its last reference is dropped there and not on
    // the test's thread.
    std::thread elsewhere([image = std::move(first).value()]() mutable { image = QImage(); });
    elsewhere.join();
}

TEST_F(CaptureX11, WarmedUpBuffersKeptThroughAReleaseReadTheScreenAsItIsNow) {
    // The warm-up fills its buffers with the screen of that moment; a capture after it (and after
    // a release, which keeps them) must read what the screen shows then, as a plain read does.
    CaptureWarmUp::run(capture());
    capture().releaseBuffers();
    CaptureWarmUp::run(capture()); // again: the kept buffers are taken, not made anew
    std::vector<uint32_t> colours;
    for (std::size_t i = 0; i < layout->screens.size(); ++i) {
        colours.push_back(0x607080u + 0x300000u * static_cast<uint32_t>(i));
        windows.show(QRect(layout->screens[i].rootTopLeft + QPoint(60, 10), QSize(20, 20)), colours.back());
    }
    windows.sync();
    // The release comes after the markers appear, so the captures below must show the new markers,
    // not pixels left in the buffers from the warm-ups.
    capture().releaseBuffers();

    auto displays = capture().displays();
    ASSERT_TRUE(displays);
    auto plain = X11ScreenCaptureService::create({.useSharedMemory = false, .useComposite = true, .pixelScale = {}});
    ASSERT_TRUE(plain);
    for (const CaptureDisplay& display : *displays) {
        SCOPED_TRACE(display.name.toStdString());
        auto image = capture().captureDisplay(display);
        ASSERT_TRUE(image);
        auto same = (*plain)->captureDisplay(display);
        ASSERT_TRUE(same);
        EXPECT_EQ(*image, *same);
    }
    const auto first = std::find_if(displays->begin(), displays->end(),
                                    [&](const CaptureDisplay& d) { return d.name == layout->screens.front().name; });
    ASSERT_NE(first, displays->end());
    // The marker spans (60, 10) to (79, 29) from the primary's corner, so (65, 15) lies inside it.
    EXPECT_EQ(capture().captureDisplay(*first)->pixel(65, 15), 0xff000000u | colours.front());
}

TEST_F(CaptureX11, ContainingFollowsTheEdgeRules) {
    const std::vector<Screen> screens = Screen::screens();
    for (const EdgeCase& c : layout->edges) {
        const std::optional<Screen> found = Screen::containing(c.point, screens);
        if (c.screen) {
            ASSERT_TRUE(found) << c.point.x << ", " << c.point.y;
            EXPECT_EQ(found->name, c.screen) << c.point.x << ", " << c.point.y;
        } else {
            // gtest streams the message only when the check fails, that is, only when found holds
            // a value, so found->name is read only then.
            EXPECT_FALSE(found) << c.point.x << ", " << c.point.y << " is on " << found->name.toStdString();
        }
    }
}

// The expected pickable order is the reverse of the order in which windows were mapped, with some
// left out. Left out are tooLow (19 points high, where 20 x 20 passes), the dock, the
// override-redirect overlay and the almost fully transparent ghost.
TEST_F(CaptureX11, PickableWindowsAreNormalWindowsFrontFirst) {
    const xcb_window_t back = windows.show(onPrimary(100, 100, 200, 150), 0xff0000);
    const xcb_window_t front = windows.show(onPrimary(150, 150, 200, 150), 0x00ff00);
    const xcb_window_t tooLow = windows.show(onPrimary(400, 100, 100, 19), 0x0000ff);
    const xcb_window_t smallest = windows.show(onPrimary(400, 200, 20, 20), 0x0000ff);
    const xcb_window_t dock = windows.create(onPrimary(0, 500, 300, 40), 0x404040);
    windows.set(dock, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {windows.atom("_NET_WM_WINDOW_TYPE_DOCK")});
    windows.map(dock);
    const xcb_window_t overlay = windows.show(onPrimary(600, 100, 100, 100), 0xffff00, true);
    const xcb_window_t ghost = windows.create(onPrimary(600, 300, 100, 100), 0x00ffff);
    windows.set(ghost, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {21474836}); // 0.005
    windows.map(ghost);
    const xcb_window_t translucent = windows.create(onPrimary(750, 300, 100, 100), 0x00ffff);
    // 0x80000000 is about half opacity, and the translucent window is still expected among the
    // pickable ones.
    windows.set(translucent, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {0x80000000u});
    windows.map(translucent);
    const xcb_window_t probe = windows.show(layout->probeRoot, 0x808080);
    const xcb_window_t hidden = windows.create(onPrimary(800, 100, 100, 100), 0x808080); // never mapped
    windows.sync();

    auto content = ScreenCapturer::shareableContent(capture());
    ASSERT_TRUE(content) << content.error().description().toStdString();
    ASSERT_TRUE(findWindow(*content, dock));
    EXPECT_EQ(findWindow(*content, dock)->layer, WindowLayer::dock);
    ASSERT_TRUE(findWindow(*content, overlay));
    EXPECT_EQ(findWindow(*content, overlay)->layer, WindowLayer::overrideRedirect);
    ASSERT_TRUE(findWindow(*content, ghost));
    EXPECT_NEAR(*findWindow(*content, ghost)->opacity, 0.005, 1e-6);
    // No opacity property gives an empty optional, not 1.
    EXPECT_FALSE(findWindow(*content, back)->opacity);
    EXPECT_FALSE(findWindow(*content, hidden)) << "unmapped windows are not on screen";

    std::vector<uint32_t> ours;
    Rect probeFrame;
    for (const PickableWindow& w : ScreenCapturer::pickableWindows(*content)) {
        const uint32_t id = w.window.windowID;
        if (id == back || id == front || id == tooLow || id == smallest || id == dock || id == overlay || id == ghost ||
            id == translucent || id == probe) {
            ours.push_back(id);
        }
        if (id == probe) probeFrame = w.frame;
    }
    // Only the test's own windows are kept, in the order they came, so that other windows on the
    // server do not matter.
    EXPECT_EQ(ours, (std::vector<uint32_t>{probe, translucent, smallest, front, back}));
    EXPECT_EQ(probeFrame, layout->probeFrame);
}

TEST_F(CaptureX11, CoveredWindowIsCapturedWholeAndWithoutCompositeAsSeen) {
    const QRect backRect = onPrimary(100, 100, 200, 150);
    const xcb_window_t back = windows.show(backRect, 0xff0000);
    windows.show(onPrimary(150, 150, 200, 150), 0x00ff00);
    windows.sync();

    auto content = ScreenCapturer::shareableContent(capture());
    ASSERT_TRUE(content);
    const CaptureWindow* window = findWindow(*content, back);
    ASSERT_TRUE(window);
    // The frame is in points, at 200 x 150, while the window is 200 * scale pixels.
    EXPECT_EQ(window->frame.width, 200);
    EXPECT_EQ(window->frame.height, 150);

    auto captured = ScreenCapturer::captureWindow(capture(), *window);
    ASSERT_TRUE(captured) << captured.error().description().toStdString();
    EXPECT_EQ(captured->image.size(), backRect.size());
    EXPECT_EQ(captured->pixelScale, scale);
    // With the shared service the covered part comes back red too, while the service below,
    // created without composite, reads what the screen shows.
    EXPECT_TRUE(allPixels(captured->image, 0xff0000)) << "the covered part is there too";

    auto withoutComposite =
        X11ScreenCaptureService::create({.useSharedMemory = true, .useComposite = false, .pixelScale = {}});
    ASSERT_TRUE(withoutComposite);
    auto seen = (*withoutComposite)->captureWindow(*window);
    // Here the service's own error is used, whose description is a field. ScreenCapturer's error
    // exposes description() as a method instead.
    ASSERT_TRUE(seen) << seen.error().description.toStdString();
    EXPECT_EQ(seen->image.size(), backRect.size());
    EXPECT_EQ(seen->image.pixel(10, 10), 0xffff0000u);
    // The green window starts 50 pixels into back, so the pixel 10 from back's bottom-right corner
    // is green at either scale.
    EXPECT_EQ(seen->image.pixel(backRect.width() - 10, backRect.height() - 10), 0xff00ff00u) << "what covers it";
}

TEST_F(CaptureX11, WindowManagerFramesAreListedAndCapturedAsSeen) {
    // A stand-in window manager: frames around clients, the EWMH check window and the stacking
    // list, as a reparenting window manager leaves them.
    const xcb_window_t check = windows.create(QRect(-10, -10, 1, 1), 0);
    windows.set(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    windows.set(windows.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});

    const QRect frameRect = onPrimary(400, 300, 220, 180);
    const xcb_window_t frame = windows.create(frameRect, 0x808080);
    // The child's rectangle is in frame-relative raw pixels and is not scaled.
    const xcb_window_t client = windows.create(QRect(10, 20, 200, 150), 0xff0000, frame);
    // Each client is mapped before its frame, so that the frame shows it from the moment the frame
    // is mapped.
    windows.map(client);
    windows.map(frame);
    const xcb_window_t popup = windows.show(onPrimary(420, 320, 50, 50), 0xffff00, true);
    const xcb_window_t frame2 = windows.create(onPrimary(450, 350, 220, 180), 0x404040);
    const xcb_window_t client2 = windows.create(QRect(10, 20, 200, 150), 0x0000ff, frame2);
    windows.map(client2);
    windows.map(frame2);
    // A client that draws its own 10-pixel shadow (grey) around its content (orange).
    const QRect shadowedRect = onPrimary(700, 300, 200, 150);
    const xcb_window_t shadowed = windows.create(shadowedRect, 0x999999);
    const xcb_window_t content =
        windows.create(QRect(10, 10, shadowedRect.width() - 20, shadowedRect.height() - 20), 0xff8000, shadowed);
    windows.set(shadowed, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {10, 10, 10, 10});
    windows.map(content);
    windows.map(shadowed);
    const xcb_window_t unmanaged = windows.show(onPrimary(950, 300, 50, 50), 0x00ff00);
    // The stacking list names only clients. The frames, popup and unmanaged are left out of it.
    windows.set(windows.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {client, client2, shadowed});
    windows.sync();

    auto listed = ScreenCapturer::shareableContent(capture());
    // The window manager's properties are removed before any assert, so that a failing check
    // cannot leave later tests seeing a window manager.
    windows.remove(windows.root(), "_NET_SUPPORTING_WM_CHECK");
    windows.remove(windows.root(), "_NET_CLIENT_LIST_STACKING");
    windows.sync();
    ASSERT_TRUE(listed);

    std::vector<uint32_t> ours;
    for (const CaptureWindow& w : listed->windows) {
        if (w.windowID == client || w.windowID == client2 || w.windowID == shadowed || w.windowID == popup ||
            w.windowID == unmanaged || w.windowID == frame || w.windowID == frame2) {
            ours.push_back(w.windowID);
        }
    }
    // When a window manager is listed, frames are reported under their clients' IDs. The frames'
    // own IDs and the unlisted top-level unmanaged are not listed, and the override-redirect popup
    // keeps its place in the stacking order.
    EXPECT_EQ(ours, (std::vector<uint32_t>{shadowed, client2, popup, client}));

    const CaptureWindow* framed = findWindow(*listed, client);
    ASSERT_TRUE(framed);
    // At scale 2 the frame is 440 pixels wide and so 220 points.
    EXPECT_EQ(framed->frame.width, frameRect.width() / scale) << "the frame, as the user sees the window";
    EXPECT_EQ(framed->frame.height, frameRect.height() / scale);
    auto whole = ScreenCapturer::captureWindow(capture(), *framed);
    ASSERT_TRUE(whole) << whole.error().description().toStdString();
    EXPECT_EQ(whole->image.size(), frameRect.size());
    // The client starts at (10, 20) inside the frame, so (5, 5) shows the frame's own grey.
    EXPECT_EQ(whole->image.pixel(5, 5), 0xff808080u) << "the frame's decoration";
    EXPECT_EQ(whole->image.pixel(15, 25), 0xffff0000u);
    // client2 covers this pixel on screen, yet the capture still holds the red client.
    EXPECT_EQ(whole->image.pixel(100, 100), 0xffff0000u) << "under the other frame";

    const CaptureWindow* shadowedWindow = findWindow(*listed, shadowed);
    ASSERT_TRUE(shadowedWindow);
    // _GTK_FRAME_EXTENTS takes 10 pixels off each side. At scale 2 the width is (400 - 20) / 2 =
    // 190 points.
    EXPECT_EQ(shadowedWindow->frame.width, (shadowedRect.width() - 20) / scale);
    auto withoutShadow = ScreenCapturer::captureWindow(capture(), *shadowedWindow);
    ASSERT_TRUE(withoutShadow);
    EXPECT_EQ(withoutShadow->image.size(), shadowedRect.size() - QSize(20, 20));
    EXPECT_TRUE(allPixels(withoutShadow->image, 0xff8000));
}

TEST_F(CaptureX11, GoneWindowsAndDisplaysAreErrorsWithDescriptions) {
    const xcb_window_t doomed = windows.show(onPrimary(100, 100, 100, 100), 0xff0000);
    windows.sync();
    auto content = ScreenCapturer::shareableContent(capture());
    ASSERT_TRUE(content);
    const CaptureWindow* window = findWindow(*content, doomed);
    ASSERT_TRUE(window);
    // The entry is copied while the listed content still holds it. The capture then works only
    // from this record of a window that no longer exists.
    const CaptureWindow copy = *window;
    windows.destroy(doomed);

    auto captured = ScreenCapturer::captureWindow(capture(), copy);
    ASSERT_FALSE(captured);
    ASSERT_TRUE(captured.error().serviceError());
    EXPECT_EQ(captured.error().serviceError()->code, ScreenCaptureError::noSuchWindow);
    EXPECT_FALSE(captured.error().description().isEmpty());
    EXPECT_FALSE(captured.error().isPermissionDenied());

    CaptureDisplay unknown = content->displays.front();
    // The ID is replaced by one that the test expects no display in any layout to have.
    unknown.displayID = 0xdeadbeef;
    auto image = ScreenCapturer::captureDisplayImage(capture(), unknown, {100, 100});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().serviceError()->code, ScreenCaptureError::noSuchDisplay);
    // The exact text is checked, since this description is what users are shown.
    EXPECT_EQ(image.error().description(), "The display is no longer available.");
}

} // namespace
