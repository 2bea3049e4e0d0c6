// Times the display snapshots: one raw MIT-SHM read of a monitor against the whole
// snapshotAllDisplays step (every monitor, in parallel, copied into images), and the pieces
// around it. Run under an X server with two monitors, e.g.
//   tests/support/with-xvfb.sh --size 3840x1080
//     --monitors "*LEFT 1920/508x1080/286+0+0 screen;RIGHT 1920/508x1080/286+1920+0 none" -- capture_bench
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <QApplication>

#include "app/services/ScreenCapturer.h"
#include "bench/BenchReport.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ImageGrab.h"
#include "platform/x11/X11PlatformBackend.h"

namespace {

/// Times the body over runs and reports them; returns the median (0 on failure). Each run is its
/// own turn of the event loop, as each capture is in the program.
double measure(const char* what, int runs, const std::function<bool()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Events left in the queue are handled before the clock starts, so they are not counted in
        // this run's time.
        QCoreApplication::processEvents();
        const bench::Clock::time_point start = bench::Clock::now();
        // A single failed run ends the whole measurement: the times gathered so far are dropped
        // and 0 is returned, which main reads as a failure.
        if (!body()) {
            std::printf("%-52s failed\n", what);
            return 0;
        }
        times.push_back(bench::milliseconds(bench::Clock::now() - start));
    }
    return bench::report(what, std::move(times));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    constexpr int runs = 50;

    auto connection = X11Connection::open();
    if (!connection) {
        std::printf("no X display\n");
        return 1;
    }
    const xcb_screen_t& screen = (*connection)->screen();
    // The first monitor's area, limited to the screen size. A 3840x1080 screen gives 1920x1080 at
    // the origin, and a 1280x720 screen gives all 1280x720.
    const QRect monitor(0, 0, std::min<int>(1920, screen.width_in_pixels),
                        std::min<int>(1080, screen.height_in_pixels));
    // The two grabbers share one connection and differ only in the flag. The labels below treat
    // the true one as the MIT-SHM read and the false one as plain GetImage.
    const X11ImageGrabber shared(**connection, true);
    const X11ImageGrabber plain(**connection, false);
    measure("raw SHM read of one monitor (with copy-out)", runs,
            [&] { return bool(shared.grab(screen.root, monitor, screen.root_depth, screen.root_visual, false)); });
    const QRect whole(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    // The whole-screen read is the lower bound that the snapshot figures are divided by at the
    // end.
    const double floor = measure("raw SHM read of the whole screen (the floor)", runs, [&] {
        return bool(shared.grab(screen.root, whole, screen.root_depth, screen.root_visual, false));
    });
    measure("plain GetImage of one monitor", runs,
            [&] { return bool(plain.grab(screen.root, monitor, screen.root_depth, screen.root_visual, false)); });

    X11PlatformBackend platform;
    ScreenCaptureService& service = platform.screenCaptureService();
    // The source is set before Screen::screens() is called below.
    Screen::setDisplaySource(&service);
    auto content = ScreenCapturer::shareableContent(service);
    if (!content) {
        std::printf("no shareable content: %s\n", qPrintable(content.error().description()));
        return 1;
    }
    const std::vector<Screen> screens = Screen::screens();
    std::printf("%zu display(s), %zu window(s)\n", content->displays.size(), content->windows.size());
    // This is a single run, taken before the repeated snapshots, so any first-call cost shows up
    // here instead of in their median.
    measure("first snapshotAllDisplays (fresh shared memory)", 1,
            [&] { return bool(ScreenCapturer::snapshotAllDisplays(service, *content, screens)); });
    measure("shareableContent (monitors + window list)", runs,
            [&] { return bool(ScreenCapturer::shareableContent(service)); });
    measure("Screen::screens", runs, [] { return !Screen::screens().empty(); });
    measure("captureDisplayImage, one display", runs, [&] {
        return bool(ScreenCapturer::captureDisplayImage(service, content->displays.front(),
                                                        {screens.front().frame.width, screens.front().frame.height}));
    });
    const double snapshots = measure("snapshotAllDisplays, all displays in parallel", runs, [&] {
        return bool(ScreenCapturer::snapshotAllDisplays(service, *content, screens));
    });
    // Listing is timed inside each run, as the toolbar does it. A failed listing or snapshot fails
    // the run.
    const double listing = measure("snapshots + pickableWindows (toolbar's capture work)", runs, [&] {
        auto listed = ScreenCapturer::shareableContent(service);
        // The comma expression includes pickableWindows in the timing but ignores its result, so
        // it can never fail the run.
        return listed && ScreenCapturer::snapshotAllDisplays(service, *listed, screens) &&
               (ScreenCapturer::pickableWindows(*listed, screens), true);
    });
    // The ratios are printed only when the floor was measured, since a failed floor returns 0. For
    // example, a floor of 8 ms and snapshots of 20 ms print 2.50.
    if (floor > 0)
        std::printf("ratio to the floor: snapshots %.2f, with content and windows %.2f\n", snapshots / floor,
                    listing / floor);
    return 0;
}
