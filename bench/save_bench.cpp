// Saving a large edit: an 8000 × 8000 screenshot-like image with 300 annotations is saved
// through the editor's output (flattening, PNG encoding and writing on a thread of its own) while
// the main thread runs a 2 ms timer and repaints a window every 16 ms. Reports the longest
// gap between two timer ticks while the save runs (the longest UI-thread stall; goal
// ≤ 50 ms), the time of the save command itself, the frames painted meanwhile, and the
// save's own time; beside it the same work done on the main thread, which is the stall a
// synchronous save would cause. On a loaded machine the longest gap also holds the time the
// scheduler gave other programs.
//
// Build without sanitizers (a Release tree) and run under an X server, e.g.
//   tests/support/with-xvfb.sh -- build-bench/bench/save_bench [runs]
// Without a display it runs on Qt's offscreen platform.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "BenchReport.h"
#include "app/editor/AnnotationRenderer.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorOutput.h"
#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"

namespace {

constexpr int side = 8000, annotationCount = 300;

QImage screenshotLikeImage() {
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) row[x] = qRgb((x / 7) % 256, (y / 5) % 256, ((x ^ y) / 13) % 256);
    }
    return image;
}

EditorState annotated(EditorState state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0, side), step(-40, 40);
    for (int i = 0; i < annotationCount; ++i) {
        const auto color = PaletteColor::allCases()[random() % 8];
        const Point from{at(random), at(random)};
        const Point to{from.x + step(random) * 5, from.y + step(random) * 5};
        state.annotations = state.annotations.appending(
            i % 3 ? Annotation::make(Annotation::Shape{ShapeKind::allCases()[random() % 4], from, to, color, 6})
                  : Annotation::make(Annotation::Pen{{from, {from.x + step(random), to.y}, to}, color, 8}));
    }
    return state;
}

// A window that paints something every frame it is asked to.
class Frames : public QWidget {
public:
    int painted = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromHsv(painted * 7 % 360, 120, 220));
        ++painted;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir folder;
    AppSettings settings(folder.filePath("Glimmerframe.conf"), folder.filePath("Former.conf"));
    settings.autoCopy.set(false);
    EditorDocument document(screenshotLikeImage(), 1);
    document.commit(annotated(document.state()));
    EditorDrawingSettings drawing;
    EditorOutput output(document, drawing, settings);

    Frames window;
    window.resize(400, 300);
    window.show();
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, &window, qOverload<>(&QWidget::update));
    frames.start(16);

    std::vector<double> stalls, commands, saves, framesPainted, synchronous;
    for (int run = 0; run < runs; ++run) {
        const QString path = folder.filePath(QStringLiteral("large-%1.png").arg(run));
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        const int paintedBefore = window.painted;
        QEventLoop loop;
        QObject::connect(&output, &EditorOutput::writeFinished, &loop, &QEventLoop::quit);
        const auto start = bench::Clock::now();
        sinceTick.start();
        ticks.start(2);
        output.write(path); // the time this call takes counts as a stall too: the first tick measures it
        commands.push_back(bench::milliseconds(bench::Clock::now() - start));
        loop.exec();
        // The step that ends the save ran on the main thread before the loop returned.
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        ticks.stop();
        saves.push_back(bench::milliseconds(bench::Clock::now() - start));
        stalls.push_back(longest);
        framesPainted.push_back(double(window.painted - paintedBefore));
        if (!drawing.statusMessage() || !drawing.statusMessage()->startsWith(QStringLiteral("Saved"))) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(drawing.statusMessage().value_or(QString())));
            return 1;
        }

        // The same work on the main thread, as a synchronous save did it.
        const auto before = bench::Clock::now();
        const auto image = AnnotationRenderer::renderImage(document.baseImage(), document.state());
        if (!image || OutputManager::write(*image, 1, folder.filePath(QStringLiteral("sync-%1.png").arg(run)))) {
            std::fprintf(stderr, "synchronous save failed\n");
            return 1;
        }
        synchronous.push_back(bench::milliseconds(bench::Clock::now() - before));
    }
    std::printf("Saving an %d x %d edit with %d annotations (%d runs)\n", side, side, annotationCount, runs);
    bench::report("longest UI-thread stall while saving (goal <= 50 ms)", stalls);
    bench::report("the save command itself on the UI thread", commands);
    bench::report("save, from the command to \"Saved\"", saves);
    bench::report("the same work on the UI thread (the old stall)", synchronous);
    std::sort(framesPainted.begin(), framesPainted.end());
    std::printf("frames painted while saving: fewest %.0f, most %.0f\n", framesPainted.front(), framesPainted.back());
    return 0;
}
