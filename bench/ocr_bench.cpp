// Text recognition on rendered screenshots: time and character error rate of
// our recogniser beside the tesseract command with the same model on the same
// images.
//
//   build-bench/bench/ocr_bench [--once] [--verbose] [--lines] [--no-command]
//
// Screenshots: 1920 × 1080 (1x) and 2880 × 1800 (1440 × 900 at 2x), light, dark
// and mixed themes (tests/editor/recognition/RenderedScreenshot.h). Each time
// is the best of three runs (--once: one), with the processor time of that run
// beside it (the machine may be shared: the processor time is the steadier
// figure). Ours: from the image in memory to the lines with their boxes. The
// command (apt package tesseract-ocr): from the PNG file on disk to its TSV
// output, which gives the lines and their boxes for the same error rate; at
// its defaults (page layout analysis, OpenMP threads), with --psm 11 (sparse
// text), and with --psm 11 on the picture doubled in size (the boxes halved
// back), each also with OMP_THREAD_LIMIT=1. --verbose prints every line read
// wrongly, --lines every line we read with its box.
//
//   build-bench/bench/ocr_bench --huge
//
// A 16384 × 16384 grey picture (256 megapixels) with a few lines of text
// spread over it: the time, the lines read and the peak memory of the process
// above the picture itself.
//
//   build-bench/bench/ocr_bench --cancel
//
// How soon a recognition of the 2880 × 1800 screenshot stops once cancelled
// 0.1, 0.3, 0.6 and 1 s after its start.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include <sys/resource.h>

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "app/editor/recognition/ScreenshotPreparation.h"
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

// The lines of the command's TSV output (level 5 rows are words; a line is
// its block, paragraph and line number), boxes divided by `scale`.
std::vector<TextObservation> linesOfTsv(const QByteArray& tsv, QSize imageSize, int scale) {
    std::map<std::tuple<int, int, int>, std::pair<QStringList, QRectF>> lines;
    for (const QByteArray& row : tsv.split('\n')) {
        const QList<QByteArray> fields = row.split('\t');
        if (fields.size() < 12 || fields[0] != "5") continue;
        const QString word = QString::fromUtf8(fields[11]).trimmed();
        if (word.isEmpty()) continue;
        auto& line = lines[{fields[2].toInt(), fields[3].toInt(), fields[4].toInt()}];
        line.first << word;
        const QRectF box(fields[6].toDouble() / scale, fields[7].toDouble() / scale, fields[8].toDouble() / scale,
                         fields[9].toDouble() / scale);
        line.second = line.second.isNull() ? box : line.second.united(box);
    }
    std::vector<TextObservation> observations;
    const double w = imageSize.width(), h = imageSize.height();
    for (const auto& [key, line] : lines) {
        const QRectF& b = line.second;
        observations.push_back({line.first.join(QLatin1Char(' ')),
                                Rect{b.x() / w, (h - b.bottom()) / h, b.width() / w, b.height() / h},
                                {}});
    }
    return observations;
}

struct CommandSetting {
    const char* name;
    QStringList arguments;
    int scale;
    bool oneThread;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    const int runs = arguments.contains(QStringLiteral("--once")) ? 1 : 3;

    if (arguments.contains(QStringLiteral("--huge"))) {
        QImage huge(16384, 16384, QImage::Format_Grayscale8);
        huge.fill(255);
        {
            QPainter painter(&huge);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(14);
            painter.setFont(font);
            for (int y = 500; y < huge.height(); y += 4000)
                for (int x = 300; x < huge.width(); x += 5000)
                    painter.drawText(x, y,
                                     QStringLiteral("Line at %1, %2: call me at +1 (555) 123-4567").arg(x).arg(y));
        }
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::atomic<bool> cancelled{false};
        RecognitionResult result;
        const Timing timing = bestTiming(1, [&] { result = ScreenshotReading::read(huge, cancelled); });
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf("16384 x 16384 grey: %.1f s (cpu %.1f s), %zu lines read of 16; peak memory %ld MB with the "
                    "%lld MB picture (%ld MB before reading)\n",
                    timing.wall, timing.cpu, result.observations.size(), after.ru_maxrss / 1024,
                    huge.sizeInBytes() / (1 << 20), before.ru_maxrss / 1024);
        return 0;
    }

    if (arguments.contains(QStringLiteral("--cancel"))) {
        const RenderedScreenshot shot = renderScreenshot(1440, 900, 2, ScreenshotTheme::mixed);
        for (const int afterMs : {100, 300, 600, 1000}) {
            std::atomic<bool> cancelled{false};
            std::thread reading([&] { ScreenshotReading::read(shot.image, cancelled); });
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            const auto requested = std::chrono::steady_clock::now();
            cancelled = true;
            reading.join();
            std::printf(
                "cancelled %4d ms after the start: stopped %.0f ms later\n", afterMs,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requested).count());
        }
        return 0;
    }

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
            {
                QImage grey = shot.image.convertToFormat(QImage::Format_Grayscale8);
                const Timing preparation =
                    bestTiming(runs, [&] { ScreenshotPreparation::invertDarkBackgrounds(grey, 3); });
                std::printf("                 of which inverting dark panes  %6.3f s\n", preparation.cpu);
            }
            if (arguments.contains(QStringLiteral("--lines")))
                for (const TextObservation& line : result.observations) {
                    const QRectF box = topLeftPixels(line.boundingBox, shot.image.size());
                    std::printf("      | %-60s %5.0f %5.0f %4.0f x %3.0f\n", qPrintable(line.text.value_or(QString())),
                                box.x(), box.y(), box.width(), box.height());
                }
            if (verbose)
                for (const QString& mismatch : score.mismatches) std::printf("      %s\n", qPrintable(mismatch));
            std::fflush(stdout);
            if (arguments.contains(QStringLiteral("--no-command"))) continue;

            QTemporaryDir folder;
            const QString png = folder.filePath(QStringLiteral("shot.png"));
            const QString doubled = folder.filePath(QStringLiteral("shot2.png"));
            shot.image.save(png);
            shot.image.scaled(shot.image.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(doubled);
            const CommandSetting settings[] = {
                {"default", {}, 1, false},
                {"default, 1 thread", {}, 1, true},
                {"--psm 11", {QStringLiteral("--psm"), QStringLiteral("11")}, 1, false},
                {"--psm 11, 1 thread", {QStringLiteral("--psm"), QStringLiteral("11")}, 1, true},
                {"--psm 11 doubled", {QStringLiteral("--psm"), QStringLiteral("11")}, 2, false},
                {"--psm 11 doubled, 1 thread", {QStringLiteral("--psm"), QStringLiteral("11")}, 2, true},
            };
            for (const CommandSetting& setting : settings) {
                QByteArray tsv;
                const Timing command = bestTiming(runs, [&] {
                    QProcess process;
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                    if (setting.oneThread) environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
                    process.setProcessEnvironment(environment);
                    process.start(QStringLiteral("tesseract"),
                                  QStringList{setting.scale == 2 ? doubled : png, QStringLiteral("stdout"),
                                              QStringLiteral("-l"), QStringLiteral("eng")} +
                                      setting.arguments + QStringList{QStringLiteral("tsv")});
                    process.waitForFinished(600'000);
                    tsv = process.readAllStandardOutput();
                });
                const RecognitionScore commandScore =
                    scoreRecognition(shot.lines, linesOfTsv(tsv, shot.image.size(), setting.scale), shot.image.size());
                std::printf("                 tesseract %-27s %6.3f s (cpu %6.3f s)  CER %5.2f %%  ours/command %.2f\n",
                            setting.name, command.wall, command.cpu, 100 * commandScore.rate(),
                            timing.wall / command.wall);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
