// ScreenCapturer and Screen on made-up screens and a scripted capture service: pairing, order,
// parallelism, failures, sizes, the window filter, the lasso cut-out and the screen look-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/services/ScreenCapturer.h"
#include "support/GeometryPrinters.h"

namespace {

using namespace std::chrono_literals;

/// A capture service that answers from a script. Display captures can be held until another
/// one has started, which shows that they run at the same time.
class ScriptedService final : public ScreenCaptureService {
public:
    std::map<uint32_t, QSize> displaySizes;          // native pixel size by display id
    std::map<uint32_t, ScreenCaptureError> failures; // display captures that fail
    // Names the display whose capture blocks until the capture of waitForStartOf has been recorded
    // as started; with the default of 0 no test display blocks.
    uint32_t waitForStartOf = 0;                     // this capture waits until that one has begun
    uint32_t waiter = 0;
    // Written under the mutex by the waiting capture: true only if the other display's capture had
    // begun within the 5 s limit. A capturer that ran the waiter alone to completion first would
    // leave it false.
    bool waiterSawTheOther = false;
    // Returned for every window capture, whatever window is asked for.
    WindowImage windowImage;

    ScreenCaptureCapabilities capabilities() const override { return {true, true, true}; }
    // The tests hand their own ShareableContent to ScreenCapturer, so the service reports none of
    // its own.
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return ShareableContent{}; }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override {
        return std::vector<CaptureDisplay>{};
    }

    // May be called from several threads at once, so the start is recorded under the mutex and
    // announced before any waiting. Every other capture that is waiting then rechecks its
    // predicate.
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay& display) override {
        {
            std::unique_lock lock(mutex_);
            started_.push_back(display.displayID);
            changed_.notify_all();
            if (display.displayID == waiter) {
                waiterSawTheOther = changed_.wait_for(lock, 5s, [&] {
                    return std::find(started_.begin(), started_.end(), waitForStartOf) != started_.end();
                });
            }
        }
        // Failures are looked up only after the start is recorded, so a failing display still
        // counts as started for a waiter.
        if (const auto failure = failures.find(display.displayID); failure != failures.end()) {
            return makeUnexpected(failure->second);
        }
        // at() throws std::out_of_range for a display with no listed size, so a capture of a
        // display the test did not expect fails loudly.
        QImage image(displaySizes.at(display.displayID), QImage::Format_RGB32);
        // The red channel tells the displays apart: display 1 is filled with 40, display 2 with
        // 80.
        image.fill(QColor::fromRgb(static_cast<int>(display.displayID) * 40, 0, 0));
        return image;
    }

    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override { return windowImage; }

private:
    // Guards started_ and waiterSawTheOther across the concurrent captures.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> started_;
};

class ScreenCapturerTest : public ::testing::Test {
protected:
    // Builds a Screen from the fields these tests vary; the scale defaults to 1.
    static Screen screen(const char* name, Rect frame, std::optional<uint32_t> id, double scale = 1) {
        Screen s;
        s.name = name;
        s.frame = frame;
        s.displayID = id;
        s.backingScaleFactor = scale;
        return s;
    }

    // A fresh scripted service for each test, so scripts never leak between tests.
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
};

TEST_F(ScreenCapturerTest, SnapshotsComeInScreenOrderTakenInParallel) {
    // The first display's capture cannot finish before the second one has started.
    service->displaySizes = {{1, QSize(1920, 1080)}, {2, QSize(2880, 1800)}};
    service->waiter = 1;
    service->waitForStartOf = 2;
    // The content lists display 2 first, and its frame has y 0 where the RIGHT screen has y 180.
    // The expectations below show that results follow the screens' order and are matched by
    // display id, not by list position or frame.
    const ShareableContent content{{{2, {1920, 0, 1440, 900}, 2, "RIGHT"}, {1, {0, 0, 1920, 1080}, 1, "LEFT"}}, {}};
    const std::vector<Screen> screens = {screen("LEFT", {0, 0, 1920, 1080}, 1),
                                         screen("RIGHT", {1920, 180, 1440, 900}, 2, 2)};

    auto snapshots = ScreenCapturer::snapshotAllDisplays(*service, content, screens);
    ASSERT_TRUE(snapshots) << snapshots.error().description().toStdString();
    // Display 1 holds its capture open until display 2's capture has started, so this passes only
    // if both were in flight together.
    EXPECT_TRUE(service->waiterSawTheOther);
    ASSERT_EQ(snapshots->size(), 2u);
    EXPECT_EQ((*snapshots)[0].screen.name, "LEFT");
    EXPECT_EQ((*snapshots)[0].display.displayID, 1u);
    EXPECT_EQ((*snapshots)[0].image.size(), QSize(1920, 1080));
    EXPECT_EQ((*snapshots)[1].screen.name, "RIGHT");
    EXPECT_EQ((*snapshots)[1].display.name, "RIGHT");
    // The service's native size already equals the wanted pixel size, so no resizing happens here.
    EXPECT_EQ((*snapshots)[1].image.size(), QSize(2880, 1800)) << "1440 x 900 points at 2x";
    // Display 2 is listed with scale 2 and the RIGHT screen has backing factor 2; 2880 pixels over
    // 1440 points also gives 2.
    EXPECT_EQ((*snapshots)[1].pixelScale(), 2);
    EXPECT_EQ((*snapshots)[1].image.format(), QImage::Format_RGB32);
}

TEST_F(ScreenCapturerTest, ScreensWithoutACapturableDisplayAreLeftOut) {
    // Only display 7 has a size. A capture attempt for display 5 would throw from at(), so success
    // also shows that screen A's display is never captured.
    service->displaySizes = {{7, QSize(800, 600)}};
    const ShareableContent content{{{7, {0, 0, 800, 600}, 1, "B"}}, {}};
    // A is matched to no display in the content, and "none" has no display id, so both are skipped
    // rather than failing the call.
    const std::vector<Screen> screens = {screen("A", {0, 0, 800, 600}, 5),
                                         screen("none", {800, 0, 800, 600}, std::nullopt),
                                         screen("B", {-800, 0, 800, 600}, 7)};
    auto snapshots = ScreenCapturer::snapshotAllDisplays(*service, content, screens);
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 1u);
    EXPECT_EQ((*snapshots)[0].screen.name, "B");

    // With no screen left to capture, the call fails with noDisplays instead of returning an empty
    // list.
    auto none = ScreenCapturer::snapshotAllDisplays(*service, content, {screens[0], screens[1]});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), CaptureError::Kind::noDisplays);
    EXPECT_EQ(none.error().description(), "No displays are available to capture.");
    // Empty content with no screens fails the same way.
    EXPECT_FALSE(ScreenCapturer::snapshotAllDisplays(*service, ShareableContent{}, {}));
}

TEST_F(ScreenCapturerTest, OneFailedDisplayFailsTheSnapshotWithTheServiceErrorUnchanged) {
    service->displaySizes = {{1, QSize(100, 100)}, {2, QSize(100, 100)}};
    const ScreenCaptureError refused{ScreenCaptureError::permissionDeniedCode, "Not allowed."};
    // Display 1 still succeeds, yet the one failure decides the whole result.
    service->failures = {{2, refused}};
    const ShareableContent content{{{1, {0, 0, 100, 100}, 1, "A"}, {2, {100, 0, 100, 100}, 1, "B"}}, {}};
    auto snapshots = ScreenCapturer::snapshotAllDisplays(
        *service, content, {screen("A", {0, 0, 100, 100}, 1), screen("B", {100, 0, 100, 100}, 2)});
    ASSERT_FALSE(snapshots);
    // The service error comes through intact: same code and message, so the permission check and
    // the description derive from it.
    EXPECT_EQ(snapshots.error().serviceError(), refused);
    EXPECT_TRUE(snapshots.error().isPermissionDenied());
    EXPECT_EQ(snapshots.error().description(), "Not allowed.");
}

/// A service that answers display captures later, as a desktop that asks the user first does.
class AskingService final : public ScreenCaptureService {
public:
    // Holds the latest callback so the test can answer whenever it chooses; each request replaces
    // the one before.
    CaptureCallback<std::vector<QImage>> pending;
    std::vector<CaptureDisplay> asked;

    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return ShareableContent{}; }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override {
        return std::vector<CaptureDisplay>{};
    }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override {
        // Synchronous captures always fail with notAvailable, so only the asynchronous path can
        // yield pictures.
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::notAvailable, "Ask first."});
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::notAvailable, "Ask first."});
    }
    // Stores the request without answering it, as a desktop waiting on the user would.
    void requestDisplayImages(const std::vector<CaptureDisplay>& displays,
                              CaptureCallback<std::vector<QImage>> done) override {
        asked = displays;
        pending = std::move(done);
    }
};

TEST_F(ScreenCapturerTest, ADesktopThatAsksFirstAnswersLaterTakenOrCancelled) {
    AskingService asking;
    const ShareableContent content{{{1, {0, 0, 100, 50}, 2, "A"}}, {}};
    const std::vector<Screen> screens = {screen("A", {0, 0, 100, 50}, 1, 2)};
    using Result = CaptureResult<std::vector<DisplaySnapshot>, CaptureError>;
    std::vector<Result> answers;
    const auto request = [&] {
        // Every answer is appended, so the count shows exactly how many times the capturer called
        // back.
        ScreenCapturer::requestSnapshots(asking, content, screens, [&](Result r) { answers.push_back(std::move(r)); });
    };

    request();
    EXPECT_TRUE(answers.empty()) << "nothing until the desktop answers";
    ASSERT_EQ(asking.asked.size(), 1u);
    // 100 x 50 points at scale 2 gives 200 x 100, so the picture needs no resizing. Its ARGB32
    // format is turned into RGB32 in the snapshot, as the check below shows.
    QImage taken(200, 100, QImage::Format_ARGB32);
    taken.fill(Qt::blue);
    asking.pending(CaptureResult<std::vector<QImage>>::taken({taken}));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].state(), CaptureState::taken);
    ASSERT_EQ(answers[0].value().size(), 1u);
    EXPECT_EQ(answers[0].value()[0].screen.name, "A");
    EXPECT_EQ(answers[0].value()[0].image.format(), QImage::Format_RGB32);

    // A second request takes over pending; a cancelled answer comes back as cancelled, not as an
    // error.
    request();
    asking.pending(CaptureResult<std::vector<QImage>>::cancelled());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].state(), CaptureState::cancelled);

    // The synchronous form cannot wait for the user: it says so instead of blocking.
    auto now = ScreenCapturer::snapshotAllDisplays(asking, content, screens);
    ASSERT_FALSE(now);
    ASSERT_TRUE(now.error().serviceError());
    // The service's notAvailable code is carried through unchanged in the capturer's error.
    EXPECT_EQ(now.error().serviceError()->code, ScreenCaptureError::notAvailable);
    asking.pending(CaptureResult<std::vector<QImage>>::cancelled()); // a late answer finds nobody waiting
}

TEST_F(ScreenCapturerTest, ImageSizesArePointsTimesScaleRoundedHalfAwayFromZero) {
    const struct {
        Size points;
        double scale;
        bool atLeastOne;
        PixelSize pixels;
    } cases[] = {
        {{1440, 900}, 2, false, {2880, 1800}}, {{100.25, 50.25}, 2, false, {201, 101}},
        {{100.2, 50.7}, 1, false, {100, 51}},  {{910.6666666666666, 512}, 1.5, false, {1366, 768}},
        {{0.2, 0.2}, 1, false, {0, 0}},        {{0.2, 0.2}, 1, true, {1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScreenCapturer::pixelSize(c.points, c.scale, c.atLeastOne), c.pixels);

    // A native picture that differs from the wanted size is brought to it.
    service->displaySizes = {{1, QSize(200, 100)}};
    // The native picture is 200 x 100, but 100.25 x 50 points at scale 2 is 201 x 100 by the rule
    // above, so the image is resized to that.
    auto image = ScreenCapturer::captureDisplayImage(*service, {1, {0, 0, 100.25, 50}, 2, "A"}, {100.25, 50});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(201, 100));

    QImage window(200, 100, QImage::Format_ARGB32_Premultiplied);
    window.fill(Qt::red);
    service->windowImage = {window, 2, {10, 10, 100, 50}};
    // The window picture keeps its 200 x 100 size and the service's scale of 2; nothing is resized
    // here.
    auto captured = ScreenCapturer::captureWindow(*service, {9, {10, 10, 100, 50}, 0, std::nullopt});
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->image.size(), QSize(200, 100));
    EXPECT_EQ(captured->pixelScale, 2);
}

TEST_F(ScreenCapturerTest, PickableWindowsAreNormalSizableVisibleAndFrontFirst) {
    // Kept windows have layer 0, both sides at least 20 points and an alpha above 0.01, where no
    // alpha counts as fully visible. That rules out 2 and 8 (19 and 19.5 points), 3 and 9 (layer),
    // and 4 and 6 (alpha).
    const ShareableContent content{{},
                                   {
                                       {1, {100, 50, 800, 600}, 0, std::nullopt},
                                       {2, {0, 0, 300, 19}, 0, std::nullopt},   // 19 points high
                                       {3, {0, 0, 300, 300}, 25, std::nullopt}, // layer 25
                                       {4, {0, 0, 300, 300}, 0, 0.005},         // nearly invisible
                                       {5, {0, 0, 20, 20}, 0, std::nullopt},    // the smallest that counts
                                       {6, {0, 0, 300, 300}, 0, 0.01},          // not above 0.01
                                       {7, {1920, 0, 400, 300}, 0, 0.5},
                                       {8, {0, 0, 19.5, 300}, 0, 1.0},
                                       {9, {0, 0, 300, 300}, WindowLayer::overrideRedirect, std::nullopt},
                                   }};
    // LEFT is the primary screen even though it is listed second, because it sits at the origin.
    const std::vector<Screen> screens = {screen("RIGHT", {1920, 0, 1920, 1080}, 2),
                                         screen("LEFT", {0, 0, 1920, 1080}, 1)};
    const std::vector<PickableWindow> pickable = ScreenCapturer::pickableWindows(content, screens);
    ASSERT_EQ(pickable.size(), 3u);
    EXPECT_EQ(pickable[0].window.windowID, 1u);
    // Frames are flipped against the primary screen's height of 1080: y = 1080 - 50 - 600 = 430.
    EXPECT_EQ(pickable[0].frame, (Rect{100, 430, 800, 600}));
    EXPECT_EQ(pickable[1].window.windowID, 5u);
    // 1080 - 0 - 20 = 1060. Window 7 gives 1080 - 0 - 300 = 780, even though it lies on the
    // right-hand screen.
    EXPECT_EQ(pickable[1].frame, (Rect{0, 1060, 20, 20}));
    // The result keeps the content's order, front to back.
    EXPECT_EQ(pickable[2].window.windowID, 7u);
    EXPECT_EQ(pickable[2].frame, (Rect{1920, 780, 400, 300}));

    EXPECT_TRUE(ScreenCapturer::pickableWindows(content, {}).empty()) << "no primary screen";
}

TEST(Screen, PrimaryIsTheScreenAtTheOriginElseTheFirst) {
    Screen left;
    left.name = "LEFT";
    left.frame = {-1280, 56, 1280, 1024};
    Screen right;
    right.name = "RIGHT";
    right.frame = {0, 0, 1920, 1080};
    EXPECT_EQ(Screen::primary({left, right})->name, "RIGHT");
    Screen shifted = right;
    // One point off the origin is enough to lose primary status, and then the first screen is
    // chosen.
    shifted.frame.x = 1;
    EXPECT_EQ(Screen::primary({left, shifted})->name, "LEFT");
    // With no screens there is no primary at all.
    EXPECT_FALSE(Screen::primary(std::vector<Screen>{}));
}

TEST(Screen, ContainingCountsLeftAndTopEdgesIn) {
    Screen left;
    left.name = "LEFT";
    left.frame = {0, 0, 1920, 1080};
    Screen right;
    right.name = "RIGHT";
    right.frame = {1920, 0, 1920, 1080};
    Screen below;
    below.name = "BELOW";
    below.frame = {0, -1080, 1920, 1080};
    const std::vector<Screen> screens = {left, right, below};
    const struct {
        Point point;
        const char* screen; // nullptr: none
    } cases[] = {
        {{1920, 500}, "RIGHT"},                        // the shared vertical edge belongs to the right-hand screen
        {{1919.99, 500}, "LEFT"}, {{0, 1080}, "LEFT"}, // the top edge is in
        {{0, 1080.01}, nullptr},  {{500, 0}, "BELOW"}, // the bottom edge belongs to the screen below
        {{2500, 0}, nullptr},                          // nothing below the right-hand screen
        {{3840, 500}, nullptr},   {{-0.01, 500}, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<Screen> found = Screen::containing(c.point, screens);
        if (c.screen) {
            ASSERT_TRUE(found) << c.point.x << ", " << c.point.y;
            EXPECT_EQ(found->name, c.screen) << c.point.x << ", " << c.point.y;
        } else {
            EXPECT_FALSE(found) << c.point.x << ", " << c.point.y;
        }
    }
}

/// A snapshot whose every pixel tells where it is: red = x, green = y.
DisplaySnapshot coordinateSnapshot(int width, int height, Size points) {
    DisplaySnapshot snapshot;
    snapshot.screen.frame = {0, 0, points.width, points.height};
    // Red is x and green is y. Both stay below 256 for the 200 x 100 images used here, so every
    // pixel is unique; blue is fixed at 0x80.
    snapshot.image = QImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) snapshot.image.setPixel(x, y, qRgb(x, y, 0x80));
    }
    return snapshot;
}

TEST(Freeform, TriangleIsCutToItsPixelBoundsAndTransparentOutside) {
    // 100 x 50 points at 2x. The triangle (10, 10), (40, 10), (10, 30) in view space (y up) covers
    // the pixels x 20...80, y 40...80 (y down).
    const DisplaySnapshot snapshot = coordinateSnapshot(200, 100, {100, 50});
    QPainterPath triangle;
    triangle.moveTo(10, 10);
    triangle.lineTo(40, 10);
    triangle.lineTo(10, 30);
    triangle.closeSubpath();

    const std::optional<QImage> cut = ScreenCapturer::freeform(snapshot, triangle, {100, 50});
    ASSERT_TRUE(cut);
    // The bounds 20...80 by 40...80 give 60 x 40.
    EXPECT_EQ(cut->size(), QSize(60, 40));
    EXPECT_EQ(cut->format(), QImage::Format_ARGB32_Premultiplied);
    // Inside, near the right angle at the bottom left: the snapshot's own pixel.
    EXPECT_EQ(cut->pixel(3, 35), qRgb(23, 75, 0x80));
    // Cut (30, 30) is snapshot (50, 70), or view point (25, 15). There the hypotenuse lies at x
    // 32.5, so the point is inside.
    EXPECT_EQ(cut->pixel(30, 30), qRgb(50, 70, 0x80));
    // Beyond the hypotenuse, at the top right: nothing.
    EXPECT_EQ(qAlpha(cut->pixel(55, 3)), 0);
    EXPECT_EQ(qAlpha(cut->pixel(59, 0)), 0);
    // Every pixel is either the snapshot's (where covered) or transparent.
    for (int y = 0; y < cut->height(); ++y) {
        for (int x = 0; x < cut->width(); ++x) {
            const QRgb p = cut->pixel(x, y);
            // Only fully opaque pixels are compared; anti-aliased edge pixels are premultiplied
            // and so differ from the snapshot.
            if (qAlpha(p) == 255) {
                ASSERT_EQ(p, qRgb(x + 20, y + 40, 0x80)) << x << ", " << y;
            }
        }
    }
}

TEST(Freeform, NothingToCutGivesNothing) {
    const DisplaySnapshot snapshot = coordinateSnapshot(200, 100, {100, 50});
    QPainterPath outside;
    outside.addRect(200, 200, 30, 30);
    // The rectangle lies wholly beyond the 100 x 50 view.
    EXPECT_FALSE(ScreenCapturer::freeform(snapshot, outside, {100, 50}));
    QPainterPath line;
    line.moveTo(10, 10);
    line.lineTo(10, 40);
    // An open line encloses no area, so nothing is cut.
    EXPECT_FALSE(ScreenCapturer::freeform(snapshot, line, {100, 50}));
    EXPECT_FALSE(ScreenCapturer::freeform(snapshot, QPainterPath(), {100, 50}));
    QPainterPath square;
    square.addRect(10, 10, 20, 20);
    // A view width of 0 gives nothing, even for a square that lies inside the snapshot.
    EXPECT_FALSE(ScreenCapturer::freeform(snapshot, square, {0, 50}));

    // Partly outside: cut to the image.
    QPainterPath overhang;
    // Clipped to the view this is x 90...100 and y 0...10. In pixels that is x 180...200 and y (50
    // - 10) x 2 = 80...100, hence 20 x 20, with its first pixel at (180, 80).
    overhang.addRect(90, -10, 30, 20); // x 90...120, y -10...10 points
    const std::optional<QImage> cut = ScreenCapturer::freeform(snapshot, overhang, {100, 50});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), QSize(20, 20));
    EXPECT_EQ(cut->pixel(0, 0), qRgb(180, 80, 0x80));
}

} // namespace
