// The time from opening a one-hour movie in its result window to its first frame on the screen
// (the picture's pixels read back from the X server), over several openings of a fresh window.
//
// Build without sanitizers (a Release tree) and run under an X server, e.g.
//   tests/support/with-xvfb.sh -- build-bench/bench/result_window_bench [runs]
// The movie (640 × 360 test pattern, H.264, 10 frames per second, 60 minutes) is made with the
// ffmpeg command in a temporary folder: 10 seconds encoded, then looped by stream copy.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QVideoSink>
#include <QVideoWidget>

#include "BenchReport.h"
#include "app/recording/MoviePlayerView.h"
#include "app/recording/RecordingResultWindowController.h"
#include "app/services/AppSettings.h"

namespace {

bool run(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y"} + arguments);
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Whether the X server shows more than one colour in the middle of the picture (the test pattern).
bool pictureShown(QWidget& video) {
    const QRect area(video.mapToGlobal(QPoint(video.width() / 4, video.height() / 4)),
                     QSize(video.width() / 2, video.height() / 2));
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QRgb first = shot.pixel(0, 0);
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            if (shot.pixel(x, y) != first) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    QTemporaryDir folder;
    const QString part = folder.filePath("part.mp4"), movie = folder.filePath("hour.mp4");
    if (!run({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=10:duration=10", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", part}) ||
        !run({"-stream_loop", "359", "-i", part, "-c", "copy", movie}))
        return 1;
    AppSettings settings(folder.filePath("settings.ini"), folder.filePath("former.ini"));

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = bench::Clock::now();
        auto* controller = RecordingResultWindowController::show(movie, settings, {});
        QWidget& video = *controller->player().videoWidget();
        int frames = 0;
        QObject::connect(controller->player().videoWidget()->videoSink(), &QVideoSink::videoFrameChanged, controller,
                         [&frames] { ++frames; });
        bool shown = false;
        while (!(shown = pictureShown(video)) && bench::Clock::now() - start < std::chrono::seconds(30))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (shown)
            times.push_back(bench::milliseconds(bench::Clock::now() - start));
        else
            std::fprintf(stderr, "run %d: no picture within 30 s (%d frames decoded)\n", i, frames);
        controller->window().close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bench::report("open a 1-hour movie -> first frame on screen", times);
    return times.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
