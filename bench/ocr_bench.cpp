// Text recognition on rendered screenshots: time and character error rate of
// our recogniser beside the tesseract command with the same model on the same
// images.
//
//   build-bench/bench/ocr_bench [--verbose] [--no-command]
//
// Screenshots: 1920 × 1080 (1x) and 2880 × 1800 (1440 × 900 at 2x), light, dark
// and mixed themes (tests/editor/recognition/RenderedScreenshot.h). Each figure
// is the best of three runs, the time from the image in memory to the lines
// with their boxes. --verbose prints every line read wrongly.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

#include <sys/resource.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "app/editor/recognition/ScreenshotReading.h"
#include "tests/editor/recognition/CharacterErrorRate.h"
#include "tests/editor/recognition/RenderedScreenshot.h"

namespace {

// The processor time of this process and its finished children, in seconds.
double cpuSeconds() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

struct Timing {
    double wall = 1e9; // best of the runs
    double cpu = 1e9;  // processor time of that run
};

// The machine is shared: the best wall time of the runs, and the processor time beside it.
Timing bestTiming(int runs, const std::function<void()>& work) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (wall < best.wall) best = {wall, cpuSeconds() - cpuStart};
    }
    return best;
}

const char* themeName(ScreenshotTheme theme) {
    switch (theme) {
    case ScreenshotTheme::light:
        return "light";
    case ScreenshotTheme::dark:
        return "dark";
    case ScreenshotTheme::mixed:
        return "mixed";
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    const int runs = arguments.contains(QStringLiteral("--once")) ? 1 : 3;

    struct Case {
        int width, height, scale;
    };
    for (const Case& size : {Case{1920, 1080, 1}, Case{1440, 900, 2}}) {
        for (const ScreenshotTheme theme : {ScreenshotTheme::light, ScreenshotTheme::dark, ScreenshotTheme::mixed}) {
            const RenderedScreenshot shot = renderScreenshot(size.width, size.height, size.scale, theme);
            std::atomic<bool> cancelled{false};
            RecognitionResult result;
            const Timing timing = bestTiming(runs, [&] { result = ScreenshotReading::read(shot.image, cancelled); });
            const RecognitionScore score = scoreRecognition(shot.lines, result.observations, shot.image.size());
            std::printf("%4d x %4d %-5s  ours: %6.3f s (cpu %6.3f s)  CER %5.2f %%  (%zu lines drawn, %zu read)%s\n",
                        shot.image.width(), shot.image.height(), themeName(theme), timing.wall, timing.cpu,
                        100 * score.rate(), shot.lines.size(), result.observations.size(),
                        result.error ? qPrintable(QStringLiteral("  error: ") + *result.error) : "");
            if (arguments.contains(QStringLiteral("--lines")))
                for (const TextObservation& line : result.observations) {
                    const QRectF box = topLeftPixels(line.boundingBox, shot.image.size());
                    std::printf("      | %-60s %5.0f %5.0f %4.0f x %3.0f\n", qPrintable(line.text.value_or(QString())),
                                box.x(), box.y(), box.width(), box.height());
                }
            if (verbose)
                for (const QString& mismatch : score.mismatches) std::printf("      %s\n", qPrintable(mismatch));
            std::fflush(stdout);
        }
    }
    return 0;
}
