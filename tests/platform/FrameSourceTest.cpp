// The X11 frame source against a private Xvfb with two 1920 x 1080 monitors side by side (LEFT
// primary, RIGHT at x 1920). The tests paint plain windows of their own on a connection of their
// own and read the frames the source hands out on its capture thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <QProcess>

#include "platform/FrameSource.h"
#include "platform/x11/X11FrameSource.h"
#include "platform/x11/X11ScreenCaptureService.h"
#include "support/QtTestSupport.h"
#include "support/X11TestWindows.h"

namespace {

// Fill colours for the test windows, 0xRRGGBB like rgbAt's result. Any two differ by far more than
// 3 in some channel, so near() can never take one for another.
constexpr uint32_t blue = 0x3366cc;
constexpr uint32_t yellow = 0xeecc22;
constexpr uint32_t red = 0xdd2222;
constexpr uint32_t green = 0x22aa44;
constexpr uint32_t cyan = 0x22cccc;
constexpr uint32_t magenta = 0xcc22cc;

/// The colour of a frame's pixel, 0xRRGGBB.
uint32_t rgbAt(const VideoFrame& frame, int x, int y) {
    // Each pixel is four bytes and rows are bytesPerLine apart: x 2, y 1 with a bytesPerLine of
    // 1200 reads from byte 1208. Byte 0 becomes the low byte of the result, so memory holds blue,
    // green, red, then an ignored byte. Nothing checks x and y, so they must lie inside the frame.
    const uint8_t* p = frame.pixels + y * frame.bytesPerLine + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

/// Close enough: scaling may move a channel by a step or two.
bool near(uint32_t a, uint32_t b) {
    // Compares blue, green and red in turn (shifts 0, 8, 16) and allows 3 either way. 0x3366cc
    // against 0x3467c9 differs by 1, 1 and 3 and passes. Against 0x3366c8 the blue is 4 off and it
    // fails.
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d > 3 || d < -3) return false;
    }
    return true;
}

// Looks for an exact match, not a near one, over the rectangle's inclusive bounds, since QRect's
// bottom() and right() are its last row and column. It stops at the first hit, and an empty
// rectangle gives false.
bool anyPixel(const VideoFrame& frame, uint32_t rgb, const QRect& within) {
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            if (rgbAt(frame, x, y) == rgb) return true;
        }
    }
    return false;
}

/// What a source handed out, written on its capture thread and read on the test's.
class Received {
public:
    // The handler keeps a raw this, so the source must be stopped before this object goes away.
    // The mutex is needed because the source calls in on its capture thread while the test reads
    // on its own.
    FrameSource::FrameHandler frames() {
        return [this](std::shared_ptr<const VideoFrame> frame) {
            std::lock_guard lock(mutex_);
            ++count_;
            // While holding, each frame stays referenced here, not only the newest one. The
            // in-flight test relies on this to keep frames from being let go.
            if (hold_) held_.push_back(frame);
            last_ = std::move(frame);
        };
    }
    FrameSource::EndHandler ends() {
        return [this](const QString& reason) {
            std::lock_guard lock(mutex_);
            endings_.push_back(reason);
        };
    }

    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::shared_ptr<const VideoFrame> last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    // Returns a copy, so the caller can look at it after the lock is released while the capture
    // thread keeps appending.
    std::vector<QString> endings() {
        std::lock_guard lock(mutex_);
        return endings_;
    }
    // Turning holding off releases the kept frames at once, though last_ still keeps the newest.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        if (!on) held_.clear();
    }
    /// Waits for a frame after the count-th for which check holds.
    std::shared_ptr<const VideoFrame> waitFor(int after, const std::function<bool(const VideoFrame&)>& check,
                                              int timeoutMs = 5000) {
        // Polls through waitUntil. Only the newest frame is checked, and only once more than after
        // frames have arrived, so passing a count() taken before a change skips the frames already
        // seen. A matching frame replaced before the next poll is missed, and the result is
        // nullptr on timeout.
        std::shared_ptr<const VideoFrame> found;
        waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                if (count_ > after && last_ && check(*last_)) found = last_;
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
    bool hold_ = false;
    std::vector<std::shared_ptr<const VideoFrame>> held_;
    std::shared_ptr<const VideoFrame> last_;
    std::vector<QString> endings_;
};

// One capture service serves the whole suite, made before the first test and deleted after the
// last. Each test gets a fresh fixture, with its own windows and the two displays read anew.
class FrameSourceX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto created = X11ScreenCaptureService::create();
        ASSERT_TRUE(created);
        // The service is taken out of its unique_ptr as a raw pointer, owned by the suite until
        // TearDownTestSuite deletes it.
        service = std::move(created).value().release();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        // Ends the test unless windows reports ok and the service lists exactly two monitors with
        // RIGHT second, the layout every pixel position below assumes.
        ASSERT_TRUE(windows.ok());
        auto displays = service->displays();
        ASSERT_TRUE(displays);
        ASSERT_EQ(displays->size(), 2u);
        left = displays->at(0);
        right = displays->at(1);
        ASSERT_EQ(right.name, "RIGHT");
    }

    // Cursor drawing is off, so a frame holds only the windows' colours. The area is in the
    // display's own coordinates: x 100 on RIGHT is screen x 2020.
    static RecordingTarget area(const CaptureDisplay& display, Rect rect, PixelSize output) {
        RecordingTarget target;
        target.display = display;
        target.area = rect;
        target.outputSize = output;
        target.showsCursor = false;
        return target;
    }
    // A window target names no display, only the window id and the output size.
    static RecordingTarget windowTarget(xcb_window_t window, PixelSize output) {
        RecordingTarget target;
        target.kind = RecordingTarget::Kind::window;
        target.window.windowID = window;
        target.outputSize = output;
        target.showsCursor = false;
        return target;
    }
    // A refused target is recorded as a failure, but the test goes on with nullptr, which the
    // callers then assert against.
    static std::unique_ptr<FrameSource> make(const RecordingTarget& target) {
        auto source = service->makeFrameSource(target);
        EXPECT_TRUE(source);
        return source ? std::move(source).value() : nullptr;
    }

    static X11ScreenCaptureService* service;
    TestWindows windows;
    CaptureDisplay left;
    CaptureDisplay right;
};

X11ScreenCaptureService* FrameSourceX11::service = nullptr;

TEST_F(FrameSourceX11, AnAreaShowsItsPixelsWithAndWithoutSharedMemoryAndScaled) {
    // A blue area on the right monitor with a yellow strip just left of it: a frame that is off
    // by a pixel shows the yellow or the black around.
    windows.show(QRect(1920 + 90, 100, 10, 201), yellow);
    // Blue spans screen x 2020 to 2320 and y 100 to 300, and the yellow strip spans x 2010 to
    // 2019.
    windows.show(QRect(1920 + 100, 100, 301, 201), blue);
    windows.sync();
    // 301 x 201 into 300 x 200: cut by a pixel, not scaled.
    const RecordingTarget target = area(right, {100, 100, 301, 201}, {300, 200});

    struct Case {
        const char* name;
        std::unique_ptr<FrameSource> source;
    };
    std::vector<Case> cases;
    cases.push_back({"shared memory", make(target)});
    // Built directly rather than through the service, so its Options can be given. The first flag
    // being false is what usesSharedMemory() is checked against below.
    cases.push_back({"plain reads", std::make_unique<X11FrameSource>(target, X11FrameSource::Options{false, true})});
    // 300 x 200 into 150 x 100 halves both sides, so every checked pixel is a scaled one.
    RecordingTarget halved = area(right, {100, 100, 300, 200}, {150, 100});
    cases.push_back({"scaled down", make(halved)});

    std::vector<std::shared_ptr<const VideoFrame>> frames;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.source);
        Received received;
        ASSERT_TRUE(c.source->start(received.frames(), received.ends()));
        // Stops the source as soon as one frame has arrived. The checks then run on that frame,
        // which its shared_ptr keeps alive after stop().
        auto frame = received.waitFor(0, [](const VideoFrame&) { return true; });
        c.source->stop();
        ASSERT_TRUE(frame);
        // Only the scaled case can pass with a width other than 300, so any other width is held to
        // 150 x 100.
        const QSize size = frame->width == 300 ? QSize(300, 200) : QSize(150, 100);
        EXPECT_EQ(QSize(frame->width, frame->height), size);
        EXPECT_GT(frame->grabbedAtNs, 0);
        for (const QPoint p :
             {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
              QPoint(size.width() - 1, size.height() - 1), QPoint(size.width() / 2, size.height() / 2)}) {
            EXPECT_TRUE(near(rgbAt(*frame, p.x(), p.y()), blue))
                << p.x() << "," << p.y() << ": " << std::hex << rgbAt(*frame, p.x(), p.y());
        }
        frames.push_back(frame);
    }
    // cases[1] is the plain-reads source, the only one built as an X11FrameSource here.
    auto* plain = dynamic_cast<X11FrameSource*>(cases[1].source.get());
    EXPECT_FALSE(plain->usesSharedMemory());
    // Pixel-for-pixel equality, not near(): shared memory and plain reads of the same unscaled
    // area must give the same colours.
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) ASSERT_EQ(rgbAt(*frames[0], x, y), rgbAt(*frames[1], x, y)) << x << "," << y;
    }
}

TEST_F(FrameSourceX11, AStillScreenGivesNoFramesAndAChangeGivesOne) {
    const xcb_window_t window = windows.show(QRect(200, 200, 200, 100), blue);
    windows.sync();
    auto source = make(area(left, {200, 200, 200, 100}, {200, 100}));
    ASSERT_TRUE(source);
    Received received;
    ASSERT_TRUE(source->start(received.frames(), received.ends()));
    // Waits for the first frame with blue at the frame's centre, (100, 50) of 200 x 100, which is
    // screen (300, 250).
    ASSERT_TRUE(received.waitFor(0, [](const VideoFrame& f) { return rgbAt(f, 100, 50) == blue; }));

    const int before = received.count();
    spinEventLoop(500);
    // At most one more frame is allowed in the half second while nothing in the area changes.
    EXPECT_LE(received.count(), before + 1) << "nothing changed";

    // A change elsewhere on the screen is none of its business.
    const xcb_window_t elsewhere = windows.show(QRect(1000, 700, 50, 50), green);
    windows.paint(elsewhere, yellow);
    const int quiet = received.count();
    spinEventLoop(300);
    EXPECT_LE(received.count(), quiet + 1);

    windows.paint(window, red);
    // Counting from quiet, only a frame after the change elsewhere counts, and it must show the
    // red repaint.
    EXPECT_TRUE(received.waitFor(quiet, [](const VideoFrame& f) { return rgbAt(f, 100, 50) == red; }));
    // No frame was dropped, and the source's delivered count equals what the handler saw.
    EXPECT_EQ(source->stats().dropped, 0u);
    EXPECT_EQ(source->stats().delivered, static_cast<uint64_t>(received.count()));
    source->stop();
}

TEST_F(FrameSourceX11, ThePointerIsDrawnWhereItIs) {
    windows.show(QRect(500, 500, 200, 200), blue);
    // The pointer starts at (1500, 900), outside the captured square of 500 to 699, so the first
    // frames have no cursor over them.
    windows.movePointer(QPoint(1500, 900));
    RecordingTarget target = area(left, {500, 500, 200, 200}, {200, 200});
    target.showsCursor = true;
    auto source = make(target);
    ASSERT_TRUE(source);
    Received received;
    ASSERT_TRUE(source->start(received.frames(), received.ends()));
    const QRect whole(0, 0, 200, 200);
    ASSERT_TRUE(received.waitFor(0, [&](const VideoFrame& f) { return anyPixel(f, blue, whole); }));

    // The pointer moved over the area: a frame follows with the cursor near it.
    const int before = received.count();
    // Screen (600, 600) is frame (100, 100), the area's centre. The 32 x 32 box around it, 84 to
    // 115, is searched for any pixel that is not blue.
    windows.movePointer(QPoint(600, 600));
    const QRect aroundPointer(100 - 16, 100 - 16, 32, 32);
    auto frame = received.waitFor(before, [&](const VideoFrame& f) {
        for (int y = aroundPointer.top(); y <= aroundPointer.bottom(); ++y) {
            for (int x = aroundPointer.left(); x <= aroundPointer.right(); ++x) {
                if (rgbAt(f, x, y) != blue) return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(frame) << "no cursor drawn near the pointer";
    source->stop();
}

TEST_F(FrameSourceX11, AWindowIsWholeWhenCoveredAndFollowedAsItMovesAndResizes) {
    const xcb_window_t window = windows.show(QRect(300, 300, 400, 300), red);
    windows.show(QRect(350, 350, 200, 200), green); // covers a part of it
    windows.sync();
    // The output matches the window's 400 x 300, so the first frames are unscaled.
    auto source = make(windowTarget(window, {400, 300}));
    ASSERT_TRUE(source);
    Received received;
    ASSERT_TRUE(source->start(received.frames(), received.ends()));

    // Samples every tenth pixel both ways. The green cover lies over window pixels 50 to 249 in x
    // and y, so many samples fall under it.
    const auto allRed = [](const VideoFrame& f) {
        for (int y = 0; y < f.height; y += 10) {
            for (int x = 0; x < f.width; x += 10) {
                if (rgbAt(f, x, y) != red) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(received.waitFor(0, allRed)) << "the covered part is there too";

    // Moved and then repainted blue, the window must be followed to its new place. Waiting from 0
    // still works because only the newest frame is checked.
    windows.place(window, QRect(900, 200, 400, 300));
    windows.paint(window, blue);
    EXPECT_TRUE(received.waitFor(0, [](const VideoFrame& f) { return rgbAt(f, 200, 150) == blue; }));

    // Half as wide: fitted into the frame, centred, black bars on both sides.
    windows.place(window, QRect(900, 200, 200, 300));
    // Output 400 x 300 and window 200 x 300: the height fits at scale 1, so the window fills x 100
    // to 299 between 100-pixel bars. That makes x 20 and 380 black and x 200 blue.
    auto fitted = received.waitFor(0, [](const VideoFrame& f) {
        return rgbAt(f, 20, 150) == 0 && rgbAt(f, 380, 150) == 0 && rgbAt(f, 200, 150) == blue;
    });
    ASSERT_TRUE(fitted);
    // (105, 5) and (294, 294) lie 5 pixels inside the fitted window's edges, x 100 to 299 and y 0
    // to 299, so a shifted or wrongly scaled window would show black there.
    EXPECT_EQ(rgbAt(*fitted, 105, 5), blue);
    EXPECT_EQ(rgbAt(*fitted, 294, 294), blue);
    // Moving and resizing did not end the stream.
    EXPECT_TRUE(received.endings().empty());
    source->stop();
}

TEST_F(FrameSourceX11, OurOwnWindowsAreLeftOut) {
    windows.show(QRect(100, 100, 600, 300), cyan);
    const xcb_window_t ours = windows.show(QRect(200, 200, 100, 50), magenta, true);
    // A frame with a hole, as the recording border is: only its strips are ours.
    const xcb_window_t border = windows.show(QRect(520, 120, 120, 120), magenta, true);
    // Rectangles in the window's own coordinates: the top and bottom 10 rows and the left and
    // right 10 columns between them. This leaves a 100 x 100 hole at local 10 to 109.
    windows.shape(border, {{0, 0, 120, 10}, {0, 110, 120, 10}, {0, 10, 10, 100}, {110, 10, 10, 100}});
    windows.sync();
    RecordingTarget target = area(left, {0, 0, 800, 600}, {800, 600});
    // The whole 800 x 600 of LEFT, with both magenta windows excluded by id.
    target.excludedWindows = {ours, border};

    // The same target with Composite on and off, chosen by the second Options flag.
    for (const bool composite : {true, false}) {
        SCOPED_TRACE(composite ? "composed from the windows beneath" : "without Composite");
        X11FrameSource source(target, {true, composite});
        Received received;
        ASSERT_TRUE(source.start(received.frames(), received.ends()));
        auto frame = received.waitFor(0, [](const VideoFrame&) { return true; });
        ASSERT_TRUE(frame);
        EXPECT_FALSE(anyPixel(*frame, magenta, QRect(0, 0, 800, 600)));
        // Only with Composite are the pixels beneath checked. (250, 225) and (299, 249) are inside
        // ours, the second its last pixel.
        if (composite) {
            EXPECT_EQ(rgbAt(*frame, 250, 225), cyan);
            EXPECT_EQ(rgbAt(*frame, 299, 249), cyan);
            EXPECT_EQ(rgbAt(*frame, 525, 125), cyan) << "under the frame's strip";
            EXPECT_EQ(rgbAt(*frame, 580, 180), cyan) << "through its hole";
        }
        // Moved over the edge of the window beneath: still absent, the cyan beneath still there.
        windows.place(ours, QRect(450, 350, 100, 100));
        const int before = received.count();
        // The new place, 450 to 549 by 350 to 449, crosses the cyan window's bottom edge at y 399.
        // Painting after before is taken gives a change to wait for.
        windows.paint(ours, magenta);
        auto moved = received.waitFor(before, [](const VideoFrame&) { return true; });
        ASSERT_TRUE(moved);
        EXPECT_FALSE(anyPixel(*moved, magenta, QRect(0, 0, 800, 600)));
        if (composite) {
            EXPECT_EQ(rgbAt(*moved, 460, 360), cyan);
        }
        source.stop();
        // Put back where it started, so the next mode begins from the same screen.
        windows.place(ours, QRect(200, 200, 100, 50));
    }
}

TEST_F(FrameSourceX11, AtMostSixFramesAreHeldAndTheRestDroppedAndCounted) {
    const xcb_window_t window = windows.show(QRect(100, 100, 100, 100), blue);
    auto source = make(area(left, {100, 100, 100, 100}, {100, 100}));
    ASSERT_TRUE(source);
    Received received;
    // Held frames stay referenced here, so the test lets go of none that the source hands out.
    received.hold(true);
    ASSERT_TRUE(source->start(received.frames(), received.ends()));
    uint32_t colour = red;
    // Alternates red and green every 40 ms until the source reports a drop. The wait is bounded by
    // waitUntil's own timeout.
    const bool dropped = waitUntil([&] {
        colour = colour == red ? green : red;
        windows.paint(window, colour);
        QThread::msleep(40);
        return source->stats().dropped > 0;
    });
    EXPECT_TRUE(dropped);
    // With frames held, exactly maxFramesInFlight reached the handler and the source delivered no
    // more.
    EXPECT_EQ(received.count(), FrameSource::maxFramesInFlight);
    EXPECT_EQ(source->stats().delivered, static_cast<uint64_t>(FrameSource::maxFramesInFlight));

    // Frames let go of: the next change is delivered again.
    received.hold(false);
    const int before = received.count();
    windows.paint(window, yellow);
    EXPECT_TRUE(received.waitFor(before, [](const VideoFrame& f) { return rgbAt(f, 50, 50) == yellow; }));
    source->stop();
    source->stop(); // twice is fine
    const int after = received.count();
    spinEventLoop(100);
    EXPECT_EQ(received.count(), after) << "no frame after stop()";
}

TEST_F(FrameSourceX11, AClosedWindowEndsTheStreamOnce) {
    // Destroying and plain unmapping must each end the stream.
    for (const bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "unmapped (withdrawn)");
        const xcb_window_t window = windows.show(QRect(300, 300, 200, 200), red);
        windows.sync();
        auto source = make(windowTarget(window, {200, 200}));
        ASSERT_TRUE(source);
        Received received;
        ASSERT_TRUE(source->start(received.frames(), received.ends()));
        ASSERT_TRUE(received.waitFor(0, [](const VideoFrame&) { return true; }));
        if (destroyed) {
            windows.destroy(window);
        } else {
            windows.unmap(window);
        }
        EXPECT_TRUE(waitUntil([&] { return !received.endings().empty(); }));
        // Waits 100 ms more after the first ending, so a second report would show up in the count.
        spinEventLoop(100);
        ASSERT_EQ(received.endings().size(), 1u);
        EXPECT_FALSE(received.endings().front().isEmpty());
        source->stop();

        // A window that is gone already fails at the start.
        auto late = make(windowTarget(window, {200, 200}));
        // make() still succeeds for the gone window, and only start() refuses it. received is
        // reused here, and its endings are not read again.
        ASSERT_TRUE(late);
        EXPECT_FALSE(late->start(received.frames(), received.ends()));
    }
}

TEST_F(FrameSourceX11, AMinimisedWindowIsNotTheEnd) {
    // What a window manager does to minimise a window: WM_STATE iconic, then unmapped.
    const xcb_window_t window = windows.show(QRect(300, 300, 200, 200), red);
    windows.sync();
    auto source = make(windowTarget(window, {200, 200}));
    ASSERT_TRUE(source);
    Received received;
    ASSERT_TRUE(source->start(received.frames(), received.ends()));
    ASSERT_TRUE(received.waitFor(0, [](const VideoFrame&) { return true; }));
    const xcb_atom_t wmState = windows.atom("WM_STATE");
    windows.set(window, "WM_STATE", wmState, {3, XCB_WINDOW_NONE});
    windows.unmap(window);
    // Waits 600 ms, and still no ending may have come.
    spinEventLoop(600);
    EXPECT_TRUE(received.endings().empty());

    // Mapped again and repainted green, the same source delivers again. Waiting from 0 works
    // because only the newest frame is checked.
    windows.map(window);
    windows.paint(window, green);
    EXPECT_TRUE(received.waitFor(0, [](const VideoFrame& f) { return rgbAt(f, 100, 100) == green; }));
    source->stop();
}

// Last: it takes the right monitor away (and puts it back for anything after).
TEST_F(FrameSourceX11, AMonitorThatGoesAwayEndsTheStream) {
    // A display target with no area, captured whole at 1920 x 1080.
    RecordingTarget target;
    target.display = right;
    target.outputSize = {1920, 1080};
    target.showsCursor = false;
    auto source = make(target);
    ASSERT_TRUE(source);
    Received received;
    ASSERT_TRUE(source->start(received.frames(), received.ends()));
    ASSERT_TRUE(received.waitFor(0, [](const VideoFrame&) { return true; }));
    // Removing the monitor must succeed with exit status 0, or the wait below would test nothing.
    ASSERT_EQ(QProcess::execute("xrandr", {"--delmonitor", "RIGHT"}), 0);
    EXPECT_TRUE(waitUntil([&] { return !received.endings().empty(); }));
    source->stop();
    // Unlike the removal, this call's exit status is not asserted.
    QProcess::execute("xrandr", {"--setmonitor", "RIGHT", "1920/508x1080/286+1920+0", "none"});
}

} // namespace
