// Three figures of the capture overlay.
//
// 1. Drag redraw on a 3840 x 2160 monitor: the time of one frame while a selection is dragged,
//    until its pixels are on the screen (event handling, repainting what changed, handing the
//    pixels to the X server, and a read of the screen around the pointer, which the server
//    answers only after every request before it), for a rectangle, a lasso and an area
//    selection being moved; beside it one full repaint of the monitor. Run under a 4K X server:
//      tests/support/with-xvfb.sh --size 3840x2160 -- overlay_bench drag
//
// 2. Shortcut to toolbar: starts the program, presses its shortcut 20 times (Escape after each)
//    and reports the median of the times the program logs ("toolbar shown N ms after
//    activation") and of the times seen from outside (key sent until both overlays and the
//    toolbar are mapped). Run under two 1920 x 1080 monitors:
//      tests/support/with-xvfb.sh --size 3840x1080
//        --monitors "*LEFT 1920/508x1080/286+0+0 screen;RIGHT 1920/508x1080/286+1920+0 none"
//        -- overlay_bench shortcut build-bench/glimmerframe
//
// 3. Shortcut to pixels, what a user sees: the desktop painted a plain grey, the program
//    running, the real shortcut sent through XTest; then small blocks of the screen are read
//    every millisecond, one on each monitor, until every one shows the dimmed overlay, and one
//    inside the toolbar until it is drawn. Median of 20 per monitor, for all of them and for the
//    toolbar, the spread between the monitors, the program's log line, and the memory of the
//    program and of the X server during a session. Where Flameshot is installed, its
//    `flameshot gui` (daemon running) is measured the same way in the same run, interleaved
//    (until every monitor is dimmed; its panel is no toolbar). Under any screen, e.g.
//      tests/support/with-xvfb.sh --size 1920x1080 -- overlay_bench pixels build-bench/glimmerframe
//      tests/support/with-xvfb.sh --size 3840x1080 --monitors "..." -- overlay_bench pixels ...
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include "app/capture/CaptureSession.h"
#include "app/capture/OverlayPainter.h"
#include "app/capture/OverlayView.h"
#include "app/capture/OverlayWindow.h"
#include "app/services/AppSettings.h"
#include "app/services/ScreenCapturer.h"
#include "bench/BenchReport.h"
#include "platform/x11/X11PlatformBackend.h"

namespace {

using bench::Clock;
using bench::milliseconds;
using bench::report;

// A round trip on the toolkit's own connection: the server has handled every request before.
void syncWithServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Reads 8 x 8 pixels of the screen around a point on the toolkit's own connection: answered
// once the server has carried out every request before, so what they drew is on the screen.
void readScreenAround(QPoint p) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto x = static_cast<std::int16_t>(std::max(0, p.x() - 4));
    const auto y = static_cast<std::int16_t>(std::max(0, p.y() - 4));
    std::free(xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, 8, 8, ~0u), nullptr));
}

// ---- 1. Drag redraw

int dragBench() {
    X11PlatformBackend platform;
    Screen::setDisplaySource(&platform.screenCaptureService());
    const auto content = ScreenCapturer::shareableContent(platform.screenCaptureService());
    if (!content) return std::printf("no screen content\n"), 1;
    auto snapshots = ScreenCapturer::snapshotAllDisplays(platform.screenCaptureService(), *content);
    if (!snapshots || snapshots->empty()) return std::printf("no snapshot\n"), 1;
    DisplaySnapshot snapshot = snapshots->front();
    std::printf("monitor %.0f x %.0f points, snapshot %d x %d pixels\n", snapshot.screen.frame.width,
                snapshot.screen.frame.height, snapshot.image.width(), snapshot.image.height());
    if (snapshot.image.width() < 3840) std::printf("(not a 4K monitor: run under --size 3840x2160)\n");

    QTemporaryDir config;
    AppSettings settings(config.filePath("Glimmerframe.conf"), config.filePath("Tavelin.conf"));
    CaptureSession session({snapshot}, {}, CaptureMode::rectangle, settings, platform.windowSystem(),
                           [](const CaptureOutcome&) {});
    session.show();
    OverlayWindow* window = session.overlays().front();
    OverlayView* view = window->overlayView();
    while (!window->windowHandle()->isExposed()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    syncWithServer();

    // One frame: the event, then the repaint it asked for, flushed and taken by the server.
    const auto frame = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        const Clock::time_point start = Clock::now();
        QMouseEvent event(type, local, view->mapToGlobal(local),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
        // The window's request (drawn through the toolkit's buffer) or the view's own (drawn
        // straight to its window).
        QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        readScreenAround(view->mapToGlobal(local.toPoint()));
        return milliseconds(Clock::now() - start);
    };
    // Beside each frame, the painting of what it changed alone, into an image (no X server).
    QImage canvas(view->size() * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(view->devicePixelRatioF());
    std::vector<double> paintTimes;
    const OverlayPainter::Look look = OverlayPainter::defaultLook();
    const auto dragFrames = [&](const std::vector<QPointF>& path) {
        std::vector<double> times;
        paintTimes.clear();
        frame(QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
        for (std::size_t i = 1; i < path.size(); ++i) {
            const OverlayGeometry::Scene before = view->scene();
            times.push_back(frame(QEvent::MouseMove, path[i], Qt::LeftButton));
            const QRegion changed = OverlayGeometry::changedArea(before, view->scene(), view->viewSize());
            const Clock::time_point start = Clock::now();
            QPainter painter(&canvas);
            painter.setClipRegion(changed);
            OverlayPainter::paint(painter, view->scene(), snapshot.image, changed, view->viewSize(), look);
            painter.end();
            paintTimes.push_back(milliseconds(Clock::now() - start));
        }
        return times;
    };

    std::vector<QPointF> diagonal;
    for (int i = 0; i <= 240; ++i) diagonal.emplace_back(400 + 12 * i, 300 + 7 * i);
    report("rectangle drag, 4K (240 frames)", dragFrames(diagonal));
    report("  of which painting what changed", paintTimes);
    session.setMode(CaptureMode::rectangle); // clears the drag

    session.setMode(CaptureMode::freeform);
    std::vector<QPointF> loop;
    for (int i = 0; i <= 240; ++i) {
        const double a = i * 6.283 / 240;
        loop.emplace_back(1920 + 1200 * std::cos(a), 1080 + 800 * std::sin(a));
    }
    report("lasso drag, 4K (240 frames)", dragFrames(loop));
    report("  of which painting what changed", paintTimes);

    session.setMode(CaptureMode::record);
    session.setRecordTarget(RecordTarget::area);
    dragFrames({{800, 600}, {2400, 1600}});
    frame(QEvent::MouseButtonRelease, {2400, 1600}, Qt::NoButton);
    std::vector<QPointF> carry;
    for (int i = 0; i <= 240; ++i) carry.emplace_back(1600 + 4 * i, 1100 + 2 * i);
    report("area selection moved, 4K (240 frames)", dragFrames(carry));
    report("  of which painting what changed", paintTimes);

    std::vector<double> full;
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point start = Clock::now();
        view->repaint();
        readScreenAround(view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2)));
        full.push_back(milliseconds(Clock::now() - start));
    }
    report("full repaint of the 4K monitor (for comparison)", full);
    session.finish({CaptureOutcome::Cancelled{}});
    return 0;
}

// ---- 2. Shortcut to toolbar

// Mapped windows that bypass the window manager: monitor-sized ones and the others (toolbar).
struct Mapped {
    int overlays = 0;
    int others = 0;
};

Mapped mappedWindows(xcb_connection_t* c) {
    Mapped mapped;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return mapped;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    for (std::size_t i = 0; i < attributeCookies.size(); ++i) {
        auto* attributes = xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr);
        auto* geometry = xcb_get_geometry_reply(c, geometryCookies[i], nullptr);
        if (attributes && geometry && attributes->override_redirect &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            if (geometry->width == 1920 && geometry->height == 1080)
                ++mapped.overlays;
            else if (geometry->width > 100)
                ++mapped.others;
        }
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    return mapped;
}

// Starts the program with settings of its own (first launch done, saving into shots, the rectangle
// mode); false, having said why, when it cannot.
bool startProgram(const QString& program, const QTemporaryDir& config, const QTemporaryDir& shots, QProcess& app) {
    QDir().mkpath(config.filePath("quorvex"));
    QFile ini(config.filePath("quorvex/Glimmerframe.conf"));
    if (!ini.open(QIODevice::WriteOnly)) return std::printf("cannot write the settings\n"), false;
    ini.write(QStringLiteral("[General]\ndidCompleteFirstLaunch=true\nsaveFolder=%1\nlastMode=rectangle\n")
                  .arg(shots.path())
                  .toUtf8());
    ini.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program);
    if (!app.waitForStarted()) return std::printf("cannot start %s\n", qPrintable(program)), false;
    return true;
}

int shortcutBench(const QString& program, int presses) {
    QTemporaryDir config, shots;
    QProcess app;
    if (!startProgram(program, config, shots, app)) return 1;

    QProcess typist;
    typist.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
    typist.waitForStarted();
    const auto type = [&](const char* line) {
        typist.write(line);
        typist.waitForBytesWritten();
    };
    type("mousemove 2600 700\n");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto waitFor = [&](const std::function<bool(const Mapped&)>& done, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (done(mappedWindows(c))) return true;
            QThread::usleep(500);
        }
        return false;
    };
    const auto shown = [](const Mapped& m) { return m.overlays == 2 && m.others >= 1; };
    const auto gone = [](const Mapped& m) { return m.overlays == 0 && m.others == 0; };

    // The program registers its shortcut shortly after it starts.
    bool ready = false;
    for (int attempt = 0; attempt < 40 && !ready; ++attempt) {
        type("key --delay 0 super+shift+4\n");
        ready = waitFor(shown, 500);
    }
    if (!ready) return std::printf("the shortcut never opened the toolbar\n%s\n", app.readAll().constData()), 1;
    type("key --delay 0 Escape\n");
    waitFor(gone, 3000);
    QThread::msleep(300);

    std::vector<double> outside;
    for (int i = 0; i < presses; ++i) {
        const Clock::time_point pressed = Clock::now();
        type("key --delay 0 super+shift+4\n");
        if (!waitFor(shown, 5000)) return std::printf("press %d: no toolbar\n", i + 1), 1;
        outside.push_back(milliseconds(Clock::now() - pressed));
        QThread::msleep(150);
        type("key --delay 0 Escape\n");
        waitFor(gone, 3000);
        QThread::msleep(150);
    }
    typist.closeWriteChannel();
    typist.waitForFinished(3000);
    xcb_disconnect(c);
    app.terminate();
    app.waitForFinished(5000);

    const QString log = QString::fromUtf8(app.readAll());
    const QRegularExpression line(QStringLiteral(R"(toolbar shown (\d+) ms after activation \((\d+) display)"));
    std::vector<double> logged;
    for (auto match = line.globalMatch(log); match.hasNext();) logged.push_back(match.next().captured(1).toDouble());
    // The first shown session was the warm-up.
    if (!logged.empty()) logged.erase(logged.begin());
    report("shortcut to toolbar, the program's log line", logged);
    report("shortcut to toolbar mapped, seen from outside", outside);
    return 0;
}

// ---- 3. Shortcut to pixels

constexpr std::uint32_t desktopGrey = 0xc8c8c8;

struct Block {
    QRect area; // root pixels
    std::vector<std::uint32_t> before;
};

std::vector<std::uint32_t> readBlock(xcb_connection_t* c, xcb_window_t root, const QRect& r) {
    auto* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(r.x()),
                                          static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                                          static_cast<std::uint16_t>(r.height()), ~0u),
                            nullptr);
    std::vector<std::uint32_t> pixels;
    if (!reply) return pixels;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
    pixels.assign(data, data + r.width() * r.height());
    std::free(reply);
    return pixels;
}

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

// Dimmed: every channel of every pixel clearly darker than before (at most 90 %), none black.
bool dimmed(const std::vector<std::uint32_t>& now, const std::vector<std::uint32_t>& before) {
    if (now.size() != before.size() || now.empty()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        for (const int shift : {0, 8, 16}) {
            const int a = channel(now[i], shift), b = channel(before[i], shift);
            if (a * 10 > b * 9 || a == 0) return false;
        }
    }
    return true;
}

bool same(const std::vector<std::uint32_t>& now, const std::vector<std::uint32_t>& before) {
    if (now.size() != before.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if ((now[i] & 0xffffff) != (before[i] & 0xffffff)) return false;
    }
    return true;
}

// Drawn: some pixel that is neither the desktop nor the desktop dimmed (the toolbar's own).
bool drawnOver(const std::vector<std::uint32_t>& now, const std::vector<std::uint32_t>& desktop) {
    if (now.size() != desktop.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool isDesktop = (now[i] & 0xffffff) == (desktop[i] & 0xffffff);
        const bool isDimmed = dimmed({now[i]}, {desktop[i]}) && channel(now[i], 0) * 10 > channel(desktop[i], 0) * 5;
        if (!isDesktop && !isDimmed) return true;
    }
    return false;
}

// Resident memory of a process, in MB (0 when gone).
double residentMegabytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
    return 0;
}

qint64 parentPid(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("PPid:")) return line.mid(5).trimmed().toLongLong();
    }
    return 0;
}

// Our X server: the Xvfb that one of our ancestors started (with-xvfb.sh runs it beside us).
qint64 xServerPid() {
    std::vector<qint64> ancestors;
    for (qint64 pid = QCoreApplication::applicationPid(); pid > 1; pid = parentPid(pid)) ancestors.push_back(pid);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().split('\0').front().endsWith("Xvfb")) continue;
        if (std::find(ancestors.begin(), ancestors.end(), parentPid(pid)) != ancestors.end()) return pid;
    }
    return 0;
}

class KeyPresser {
public:
    explicit KeyPresser(xcb_connection_t* c) : c_(c), symbols_(xcb_key_symbols_alloc(c)) {}
    ~KeyPresser() { xcb_key_symbols_free(symbols_); }
    KeyPresser(const KeyPresser&) = delete;
    KeyPresser& operator=(const KeyPresser&) = delete;

    // Presses the keys in order and lets go of them in reverse, through XTest.
    void chord(std::initializer_list<xcb_keysym_t> keys) {
        std::vector<xcb_keycode_t> codes;
        for (const xcb_keysym_t key : keys) {
            xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols_, key);
            if (found && *found) codes.push_back(*found);
            std::free(found);
        }
        for (const xcb_keycode_t code : codes)
            xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_key_symbols_t* symbols_;
};

constexpr xcb_keysym_t superKey = 0xffeb, shiftKey = 0xffe1, fourKey = 0x34, escapeKey = 0xff1b;

struct Seen {
    std::vector<double> monitors; // ms after the press, per monitor
    std::optional<double> toolbar;
    std::vector<std::uint32_t> shownBefore; // per monitor, its block's first pixel last read before it was dimmed
    std::vector<double> lastUndimmed;       // per monitor, when it was last read not dimmed
};

// Reads the blocks together: the requests leave in one write and the server answers them one
// right after the other, so that they show the screen at one moment. Read one by one, each
// waiting for its answer, a monitor read just before the overlays mapped and the next just after
// would count as seen a whole poll apart (and the poll is slow when the machine is busy).
std::vector<std::vector<std::uint32_t>> readBlocks(xcb_connection_t* c, xcb_window_t root,
                                                   const std::vector<const Block*>& blocks) {
    std::vector<xcb_get_image_cookie_t> cookies;
    for (const Block* block : blocks) {
        const QRect& r = block->area;
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(r.x()),
                                        static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                                        static_cast<std::uint16_t>(r.height()), ~0u));
    }
    std::vector<std::vector<std::uint32_t>> all;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto* reply = xcb_get_image_reply(c, cookies[i], nullptr);
        std::vector<std::uint32_t> pixels;
        if (reply) {
            const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
            pixels.assign(data, data + blocks[i]->area.width() * blocks[i]->area.height());
            std::free(reply);
        }
        all.push_back(std::move(pixels));
    }
    return all;
}

// Polls the blocks every millisecond from `pressed` until every monitor is dimmed (and the
// toolbar drawn, when asked), or the time is up. What one poll finds counts from the moment
// its requests left.
std::optional<Seen> watch(xcb_connection_t* c, xcb_window_t root, const std::vector<Block>& monitors,
                          const std::optional<Block>& toolbar, Clock::time_point pressed, int timeoutMs) {
    Seen seen;
    seen.monitors.assign(monitors.size(), -1);
    seen.shownBefore.assign(monitors.size(), 0);
    seen.lastUndimmed.assign(monitors.size(), -1);
    for (;;) {
        std::vector<const Block*> pending;
        std::vector<std::size_t> which; // the monitor of each pending block; the toolbar's is last
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (seen.monitors[i] >= 0) continue;
            pending.push_back(&monitors[i]);
            which.push_back(i);
        }
        const bool toolbarPending = toolbar && !seen.toolbar;
        if (toolbarPending) pending.push_back(&*toolbar);
        const double now = milliseconds(Clock::now() - pressed);
        const auto pixels = readBlocks(c, root, pending);
        for (std::size_t k = 0; k < which.size(); ++k) {
            const std::size_t i = which[k];
            if (dimmed(pixels[k], monitors[i].before)) {
                seen.monitors[i] = now;
            } else {
                if (!pixels[k].empty()) seen.shownBefore[i] = pixels[k].front() & 0xffffff;
                seen.lastUndimmed[i] = now;
            }
        }
        if (toolbarPending && drawnOver(pixels.back(), toolbar->before)) seen.toolbar = now;
        const bool everyMonitor =
            std::all_of(seen.monitors.begin(), seen.monitors.end(), [](double t) { return t >= 0; });
        if (everyMonitor && (!toolbar || seen.toolbar)) return seen;
        if (now > timeoutMs) return std::nullopt;
        QThread::usleep(1000);
    }
}

bool waitUntilDesktop(xcb_connection_t* c, xcb_window_t root, const std::vector<Block>& blocks, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        bool all = true;
        for (const Block& block : blocks) all = all && same(readBlock(c, root, block.area), block.before);
        if (all) return true;
        QThread::msleep(2);
    }
    return false;
}

// What still differs from the desktop, and the windows that show: said when the desktop never
// comes back, so that a stray window is told from one of ours.
void tellWhatStayed(xcb_connection_t* c, xcb_window_t root, const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        const auto now = readBlock(c, root, block.area);
        if (now.size() != block.before.size()) continue;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if ((now[i] & 0xffffff) == (block.before[i] & 0xffffff)) continue;
            std::printf("  block at %d,%d: pixel %zu is 0x%06x, was 0x%06x\n", block.area.x(), block.area.y(), i,
                        now[i] & 0xffffff, block.before[i] & 0xffffff);
            break;
        }
    }
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            auto* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
            const std::string title = name ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                                         static_cast<std::size_t>(xcb_get_property_value_length(name)))
                                           : std::string();
            std::free(name);
            std::printf("  window 0x%x \"%s\" %dx%d+%d+%d%s\n", children[i], title.c_str(), geometry->width,
                        geometry->height, geometry->x, geometry->y,
                        attributes->override_redirect ? " override-redirect" : "");
        }
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
}

// The mapped override-redirect window that is no monitor's size: the toolbar.
std::optional<QRect> toolbarArea(xcb_connection_t* c, xcb_window_t root, const std::vector<QRect>& screens) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return std::nullopt;
    std::optional<QRect> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        if (attributes && geometry && attributes->override_redirect &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width > 100) {
            const QRect r(geometry->x, geometry->y, geometry->width, geometry->height);
            if (std::none_of(screens.begin(), screens.end(), [&](const QRect& s) { return s == r; })) found = r;
        }
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    return found;
}

int pixelsBench(const QString& program, int presses, bool compare) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return std::printf("no X server\n"), 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // A plain desktop, so that dimmed is easy to tell.
    const std::uint32_t grey[] = {desktopGrey};
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, grey);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_flush(c);

    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->geometry());
    std::printf("%zu monitor(s):", screens.size());
    for (const QRect& r : screens) std::printf(" %dx%d+%d+%d", r.width(), r.height(), r.x(), r.y());
    std::printf("\n");
    std::vector<Block> monitors;
    for (const QRect& r : screens) {
        // Near the bottom-left corner: far from the toolbar and the pointer.
        Block block{QRect(r.x() + 40, r.bottom() - 47, 8, 8), {}};
        block.before = readBlock(c, root, block.area);
        monitors.push_back(block);
    }

    QTemporaryDir config, shots;
    QProcess app;
    if (!startProgram(program, config, shots, app)) return 1;
    QThread::msleep(1500);
    const qint64 server = xServerPid();
    const double idleProgram = residentMegabytes(app.processId());
    const double idleServer = residentMegabytes(server);

    // The pointer on the first monitor, in its middle.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                        static_cast<std::int16_t>(screens.front().center().x()),
                        static_cast<std::int16_t>(screens.front().center().y()), 0);
    xcb_flush(c);
    KeyPresser keys(c);

    // Warm-up: until the shortcut works; it also shows where the toolbar goes.
    std::optional<Block> toolbar;
    for (int attempt = 0; attempt < 40 && !toolbar; ++attempt) {
        keys.chord({superKey, shiftKey, fourKey});
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 500 && !toolbar) {
            if (const auto area = toolbarArea(c, root, screens)) {
                // A block inside it, left of its middle (its buttons and text).
                toolbar = Block{QRect(area->x() + 8, area->center().y() - 4, area->width() / 2, 8), {}};
            }
            QThread::msleep(5);
        }
    }
    if (!toolbar) return std::printf("the shortcut never opened the toolbar\n%s\n", app.readAll().constData()), 1;
    QThread::msleep(300);
    keys.chord({escapeKey});
    std::vector<Block> all = monitors;
    if (!waitUntilDesktop(c, root, monitors, 3000)) return std::printf("the overlays did not go\n"), 1;
    // The toolbar leaves the screen after the overlays (and the server may answer us in
    // between): its block shows the desktop only once its window is gone.
    QElapsedTimer gone;
    gone.start();
    while (toolbarArea(c, root, screens) && gone.elapsed() < 3000) QThread::msleep(2);
    if (toolbarArea(c, root, screens)) return std::printf("the toolbar did not go\n"), 1;
    toolbar->before = readBlock(c, root, toolbar->area);
    all.push_back(*toolbar);
    QThread::msleep(300);

    const bool withFlameshot = compare && !QStandardPaths::findExecutable(QStringLiteral("flameshot")).isEmpty();
    QProcess daemon;
    if (withFlameshot) {
        QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        own.insert("XDG_CONFIG_HOME", config.filePath("flameshot-config"));
        daemon.setProcessEnvironment(own);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("flameshot"), {});
        daemon.waitForStarted();
        QThread::msleep(2000);
    }

    std::vector<std::vector<double>> ours(screens.size()), theirs(screens.size());
    std::vector<double> oursAll, oursBar, oursSpread, theirsAll, theirsSpread;
    double sessionProgram = 0, sessionServer = 0;
    for (int i = 0; i < presses; ++i) {
        const Clock::time_point pressed = Clock::now();
        keys.chord({superKey, shiftKey, fourKey});
        const auto seen = watch(c, root, monitors, toolbar, pressed, 5000);
        if (!seen) return std::printf("press %d: the overlay never showed\n", i + 1), 1;
        for (std::size_t m = 0; m < screens.size(); ++m) ours[m].push_back(seen->monitors[m]);
        const auto [low, high] = std::minmax_element(seen->monitors.begin(), seen->monitors.end());
        oursAll.push_back(std::max(*high, *seen->toolbar));
        oursBar.push_back(*seen->toolbar);
        oursSpread.push_back(*high - *low);
        if (*high - *low > 20) {
            // What the late monitor showed meanwhile tells an overlay not yet mapped (the
            // desktop) from one mapped but drawn over.
            const auto late = static_cast<std::size_t>(high - seen->monitors.begin());
            std::printf("press %d: monitor %zu dimmed %.1f ms after monitor %zu, showing 0x%06x until then "
                        "(last read so at %.1f ms)\n",
                        i + 1, late + 1, *high - *low, static_cast<std::size_t>(low - seen->monitors.begin()) + 1,
                        seen->shownBefore[late], seen->lastUndimmed[late]);
        }
        QThread::msleep(150);
        if (i == presses / 2) {
            sessionProgram = residentMegabytes(app.processId());
            sessionServer = residentMegabytes(server);
        }
        keys.chord({escapeKey});
        if (!waitUntilDesktop(c, root, all, 3000)) {
            std::printf("press %d: the overlays stayed\n", i + 1);
            tellWhatStayed(c, root, all);
            return 1;
        }
        QThread::msleep(150);

        if (!withFlameshot) continue;
        const Clock::time_point started = Clock::now();
        QProcess::startDetached(QStringLiteral("flameshot"), {QStringLiteral("gui")});
        const auto flame = watch(c, root, monitors, std::nullopt, started, 5000);
        if (flame) {
            for (std::size_t m = 0; m < screens.size(); ++m) theirs[m].push_back(flame->monitors[m]);
            const auto [fLow, fHigh] = std::minmax_element(flame->monitors.begin(), flame->monitors.end());
            theirsAll.push_back(*fHigh);
            theirsSpread.push_back(*fHigh - *fLow);
        }
        QThread::msleep(300);
        // Until it is gone, however late it came.
        for (int attempt = 0; attempt < 10; ++attempt) {
            keys.chord({escapeKey});
            if (waitUntilDesktop(c, root, all, 2000)) break;
        }
        QThread::msleep(300);
    }
    if (withFlameshot) {
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    app.terminate();
    app.waitForFinished(5000);
    xcb_disconnect(c);

    const QString log = QString::fromUtf8(app.readAll());
    const QRegularExpression line(QStringLiteral(R"(toolbar shown (\d+) ms after activation \((\d+) display)"));
    std::vector<double> logged;
    for (auto match = line.globalMatch(log); match.hasNext();) logged.push_back(match.next().captured(1).toDouble());
    if (!logged.empty()) logged.erase(logged.begin()); // the warm-up

    for (std::size_t m = 0; m < screens.size(); ++m) {
        const std::string what = "shortcut to monitor " + std::to_string(m + 1) + " dimmed, pixels seen";
        report(what.c_str(), ours[m]);
    }
    report("shortcut to toolbar drawn, pixels seen", oursBar);
    report("shortcut to every monitor dimmed and the toolbar", oursAll);
    report("  spread between the monitors", oursSpread);
    report("shortcut to toolbar, the program's log line", logged);
    std::printf("memory: program %.0f MB idle, %.0f MB in a session; X server %.0f MB idle, %.0f MB in a session\n",
                idleProgram, sessionProgram, idleServer, sessionServer);
    if (withFlameshot) {
        for (std::size_t m = 0; m < screens.size(); ++m) {
            const std::string what = "flameshot gui: monitor " + std::to_string(m + 1) + " dimmed";
            report(what.c_str(), theirs[m]);
        }
        report("flameshot gui: every monitor dimmed", theirsAll);
        report("  spread between the monitors", theirsSpread);
    } else if (compare) {
        std::printf("flameshot not installed: no comparison (make bench-deps)\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The sessions of this bench remember modes like any other: in settings of their own.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() >= 2 && arguments[1] == QLatin1String("drag")) return dragBench();
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("shortcut"))
        return shortcutBench(arguments[2], arguments.size() >= 4 ? arguments[3].toInt() : 20);
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("pixels"))
        return pixelsBench(arguments[2], arguments.size() >= 4 ? arguments[3].toInt() : 20,
                           !arguments.contains(QLatin1String("--alone")));
    std::printf("usage: overlay_bench drag | overlay_bench shortcut PROGRAM [PRESSES]\n"
                "       overlay_bench pixels PROGRAM [PRESSES [--alone]]   (--alone: without flameshot)\n");
    return 2;
}
