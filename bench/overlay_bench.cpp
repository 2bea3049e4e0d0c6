// Two figures of the capture overlay.
//
// 1. Drag redraw on a 3840 x 2160 monitor: the time of one frame while a selection is dragged
//    (event handling, repainting what changed, handing the pixels to the X server and the server
//    taking them), for a rectangle, a lasso and an area selection being moved; beside it one
//    full repaint of the monitor. Run under a 4K X server:
//      tests/support/with-xvfb.sh --size 3840x2160 -- overlay_bench drag
//
// 2. Shortcut to toolbar: starts the program, presses its shortcut 20 times (Escape after each)
//    and reports the median of the times the program logs ("toolbar shown N ms after
//    activation") and of the times seen from outside (key sent until both overlays and the
//    toolbar are mapped). Run under two 1920 x 1080 monitors:
//      tests/support/with-xvfb.sh --size 3840x1080
//        --monitors "*LEFT 1920/508x1080/286+0+0 screen;RIGHT 1920/508x1080/286+1920+0 none"
//        -- overlay_bench shortcut build-bench/glimmerframe
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <xcb/xcb.h>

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
        QApplication::sendPostedEvents(window, QEvent::UpdateRequest);
        syncWithServer();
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
        syncWithServer();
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

int shortcutBench(const QString& program, int presses) {
    QTemporaryDir config, shots;
    QDir().mkpath(config.filePath("quorvex"));
    QFile ini(config.filePath("quorvex/Glimmerframe.conf"));
    if (!ini.open(QIODevice::WriteOnly)) return 1;
    ini.write(QStringLiteral("[General]\ndidCompleteFirstLaunch=true\nsaveFolder=%1\nlastMode=rectangle\n")
                  .arg(shots.path())
                  .toUtf8());
    ini.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program);
    if (!app.waitForStarted()) return std::printf("cannot start %s\n", qPrintable(program)), 1;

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
    std::printf("usage: overlay_bench drag | overlay_bench shortcut PROGRAM [PRESSES]\n");
    return 2;
}
