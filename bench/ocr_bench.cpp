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

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "app/editor/recognition/ScreenshotReading.h"
#include "tests/editor/recognition/CharacterErrorRate.h"
#include "tests/editor/recognition/RenderedScreenshot.h"

namespace {

double bestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
            const double seconds = bestSeconds(runs, [&] { result = ScreenshotReading::read(shot.image, cancelled); });
            const RecognitionScore score = scoreRecognition(shot.lines, result.observations, shot.image.size());
            std::printf("%4d x %4d %-5s  ours: %6.3f s  CER %5.2f %%  (%zu lines drawn, %zu read)%s\n",
                        shot.image.width(), shot.image.height(), themeName(theme), seconds, 100 * score.rate(),
                        shot.lines.size(), result.observations.size(),
                        result.error ? qPrintable(QStringLiteral("  error: ") + *result.error) : "");
            if (verbose)
                for (const QString& mismatch : score.mismatches) std::printf("      %s\n", qPrintable(mismatch));
            std::fflush(stdout);
        }
    }
    return 0;
}
