// The recording's frame source on a changing and on a still screen: frames per second
// delivered, frames dropped, the CPU this process spent and its peak RSS (the capture thread; the frames are
// let go of at once). A child process repaints a window over the whole screen 60 times a second.
// Run under an X server of the size to measure, e.g.
//   tests/support/with-xvfb.sh --size 1920x1080 -- frame_source_bench [seconds]
//   tests/support/with-xvfb.sh --size 3840x2160 -- frame_source_bench [seconds]
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "platform/x11/X11FrameSource.h"
#include "platform/x11/X11Monitors.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// A window over the whole screen, repainted in another colour 60 times a second until killed.
[[noreturn]] void repaintForever() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    for (uint32_t i = 0;; ++i) {
        const uint32_t colour = (i * 0x1f3d5b) & 0xffffff;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 60));
    }
}

struct Figures {
    double framesPerSecond = 0;
    uint64_t dropped = 0;
    double cpuPercent = 0;
};

Figures measure(const RecordingTarget& target, int seconds) {
    X11FrameSource source(target, {});
    std::atomic<uint64_t> frames{0};
    if (!source.start([&](std::shared_ptr<const VideoFrame>) { ++frames; }, [](const QString&) {})) {
        std::fprintf(stderr, "the frame source did not start\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // settled
    const uint64_t firstFrames = frames;
    const double firstCpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures figures{double(frames - firstFrames) / elapsed, source.stats().dropped,
                    100 * (cpuSeconds() - firstCpu) / elapsed};
    source.stop();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto connection = X11Connection::open();
    if (!connection) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    auto monitors = readMonitors(**connection);
    if (!monitors) return 1;
    const X11Monitor& monitor = monitors->front();
    RecordingTarget target;
    target.display.displayID = monitor.id;
    target.outputSize = {monitor.rootRect.width(), monitor.rootRect.height()};
    target.showsCursor = true;
    std::printf("monitor %d x %d, %d s each\n", monitor.rootRect.width(), monitor.rootRect.height(), seconds);

    const pid_t painter = fork();
    if (painter == 0) repaintForever();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Figures changing = measure(target, seconds);
    kill(painter, SIGKILL);
    waitpid(painter, nullptr, 0);
    std::printf("changing screen: %5.1f frames/s   %llu dropped   CPU %5.1f %% of one core\n", changing.framesPerSecond,
                static_cast<unsigned long long>(changing.dropped), changing.cpuPercent);

    const Figures still = measure(target, seconds);
    std::printf("still screen:    %5.1f frames/s   %llu dropped   CPU %5.2f %% of one core\n", still.framesPerSecond,
                static_cast<unsigned long long>(still.dropped), still.cpuPercent);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS:        %5.1f MB\n", double(usage.ru_maxrss) / 1024);
    return 0;
}
