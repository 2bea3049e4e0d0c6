// The editor's figures on a 3840 × 2160 image with 1,000 mixed annotations:
// flattening (renderImage), the canvas redraw while a pen stroke is dragged,
// the redraw after an edit, the after-edit step with automatic copying on,
// and the memory the history holds after 10,000 edits.
//
// Build without sanitizers (a Release tree) and run under an X server, e.g.
//   tests/support/with-xvfb.sh -- build-bench/bench/editor_bench
// Without a display it runs on Qt's offscreen platform.
// Goals: flatten ≤ 150 ms, redraw while dragging ≤ 16 ms, history ≤ 50 MB.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>

#include "app/editor/AnnotationRenderer.h"
#include "app/editor/EditorCanvasView.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorOutput.h"
#include "app/editor/RecognizedText.h"
#include "app/services/AppSettings.h"

namespace {

constexpr int imageWidth = 3840, imageHeight = 2160, annotationCount = 1000;

QImage screenshotLikeImage() {
    QImage image(imageWidth, imageHeight, QImage::Format_RGB32);
    for (int y = 0; y < imageHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < imageWidth; ++x) row[x] = qRgb((x / 7) % 256, (y / 5) % 256, ((x ^ y) / 13) % 256);
    }
    return image;
}

// Pens and highlighters of 20 to 60 points, the four shapes and redactions,
// spread over the image, widths from 2 to 32 pixels.
Annotation randomAnnotation(std::mt19937& random) {
    std::uniform_real_distribution<double> x(0, imageWidth), y(0, imageHeight), step(-12, 12), width(2, 32);
    const auto color = PaletteColor::allCases()[random() % 8];
    const auto stroke = [&] {
        std::vector<Point> points{{x(random), y(random)}};
        const auto count = 20 + random() % 41;
        for (unsigned i = 1; i < count; ++i)
            points.push_back({points.back().x + step(random), points.back().y + step(random)});
        return points;
    };
    switch (random() % 7) {
    case 0:
    case 1:
        return Annotation::make(Annotation::Pen{stroke(), color, width(random)});
    case 2:
        return Annotation::make(Annotation::Highlighter{stroke(), color, width(random)});
    case 3:
    case 4:
    case 5: {
        const Point from{x(random), y(random)};
        const Point to{from.x + step(random) * 20, from.y + step(random) * 20};
        return Annotation::make(
            Annotation::Shape{ShapeKind::allCases()[random() % 4], from, to, color, width(random) / 4});
    }
    default:
        return Annotation::make(
            Annotation::Redaction{{x(random), y(random), 40 + step(random) * 3, 20 + step(random)}});
    }
}

struct Fixture {
    QTemporaryDir folder;
    AppSettings settings{folder.filePath("Glimmerframe.conf"), folder.filePath("Tavelin.conf")};
    std::unique_ptr<EditorDocument> document;
    EditorDrawingSettings drawing;
    RecognizedText text;
    // The after-edit copy, as an editor window has it.
    std::unique_ptr<EditorOutput> output;

    Fixture() {
        settings.autoCopy.set(false);
        document = std::make_unique<EditorDocument>(screenshotLikeImage(), 2);
        output = std::make_unique<EditorOutput>(*document, drawing, settings);
        std::mt19937 random(42);
        EditorState state = document->state();
        for (int i = 0; i < annotationCount; ++i)
            state.annotations = state.annotations.appending(randomAnnotation(random));
        document->commit(state);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Argument: the number of bands (1: one painter on one core; 0: automatic, as
// renderImage() does). Real time, and the CPU time of every thread.
void BM_RenderImage(benchmark::State& state) {
    EditorDocument& document = *fixture().document;
    const int bands = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto image = AnnotationRenderer::renderImage(document.baseImage(), document.state(), bands);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderImage)
    ->ArgName("bands")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same without annotations: the share of copying the base image.
void BM_RenderImageBaseOnly(benchmark::State& state) {
    EditorDocument& document = *fixture().document;
    const EditorState bare{{}, document.state().crop};
    for (auto _ : state) {
        auto image = AnnotationRenderer::renderImage(document.baseImage(), bare);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderImageBaseOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

// One kind of annotation at a time (0 pen, 1 highlighter, 2 shape, 3 redaction).
void BM_RenderImageOneKind(benchmark::State& state) {
    EditorDocument& document = *fixture().document;
    EditorState only{{}, document.state().crop};
    for (const Annotation& a : document.state().annotations)
        if (static_cast<std::int64_t>(a.kind.index()) == state.range(0))
            only.annotations = only.annotations.appending(a);
    state.counters["annotations"] = double(only.annotations.size());
    for (auto _ : state) {
        auto image = AnnotationRenderer::renderImage(document.baseImage(), only);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderImageOneKind)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Shows the canvas and waits until the window system shows it, so that a
// repaint really paints.
void showCanvas(EditorCanvasView& canvas) {
    canvas.resize(1600, 900);
    canvas.show();
    const auto start = std::chrono::steady_clock::now();
    while (!(canvas.windowHandle() && canvas.windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    canvas.repaint(); // the first paint draws the unchanging part once
}

void sendMouse(QWidget& widget, QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A canvas of 1600 × 900 points (an editor window at 0.85 of a 1920 × 1080
// screen); each iteration moves the pen by a few points and repaints.
void BM_CanvasRedrawWhileDraggingPen(benchmark::State& state) {
    EditorDocument& document = *fixture().document;
    fixture().drawing.setTool(EditorTool::pen);
    EditorCanvasView canvas(document, fixture().drawing, fixture().text);
    showCanvas(canvas);
    sendMouse(canvas, QEvent::MouseButtonPress, {400, 450});
    double angle = 0;
    for (auto _ : state) {
        angle += 0.05;
        sendMouse(canvas, QEvent::MouseMove, {800 + 300 * std::cos(angle), 450 + 300 * std::sin(angle * 1.3)});
        canvas.repaint();
    }
    sendMouse(canvas, QEvent::MouseButtonRelease, {400, 450});
    document.undo();
}
BENCHMARK(BM_CanvasRedrawWhileDraggingPen)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// After an edit the whole scene is drawn again: undo or redo, then repaint.
void BM_CanvasRedrawAfterEdit(benchmark::State& state) {
    EditorDocument& document = *fixture().document;
    document.add(Annotation::make(Annotation::Redaction{{10, 10, 50, 50}}));
    EditorCanvasView canvas(document, fixture().drawing, fixture().text);
    showCanvas(canvas);
    bool undo = true;
    for (auto _ : state) {
        if (undo)
            document.undo();
        else
            document.redo();
        undo = !undo;
        canvas.repaint();
    }
    if (!undo) document.redo();
    document.undo();
}
BENCHMARK(BM_CanvasRedrawAfterEdit)->Unit(benchmark::kMillisecond)->MinTime(3)->MeasureProcessCPUTime()->UseRealTime();

// The after-edit step with automatic copying on (the default): flatten, then
// PNG and TIFF onto the clipboard.
void BM_EditWithAutomaticCopy(benchmark::State& state) {
    Fixture& f = fixture();
    f.settings.autoCopy.set(true);
    bool undo = true;
    for (auto _ : state) {
        if (undo)
            f.document->undo();
        else
            f.document->redo();
        undo = !undo;
    }
    f.settings.autoCopy.set(false);
    if (!undo) f.document->redo();
}
BENCHMARK(BM_EditWithAutomaticCopy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// 1,000 annotations added one by one, then 9,000 mixed edits (erase one, add
// one, crop): the history holds 10,000 states. Reported: the heap the document
// takes beyond its base image (heap_MB), the annotations' own share of it
// (every annotation ever added, each held once) and the rest: the history.
void BM_HistoryMemoryAfter10000Edits(benchmark::State& state) {
    for (auto _ : state) {
        std::mt19937 random(7);
        std::vector<Annotation> pool;
        for (int i = 0; i < 2 * annotationCount; ++i) pool.push_back(randomAnnotation(random));
        const QImage base = screenshotLikeImage();

        double bytesPerAnnotation = 0;
        {
            // What an annotation alone takes, held once.
            std::vector<std::shared_ptr<const Annotation>> held;
            held.reserve(pool.size());
            const std::size_t start = mallinfo2().uordblks;
            for (const Annotation& a : pool) held.push_back(std::make_shared<const Annotation>(a));
            bytesPerAnnotation = double(mallinfo2().uordblks - start) / double(pool.size());
        }
        const std::size_t start = mallinfo2().uordblks;
        EditorDocument document(base, 1);
        std::size_t next = 0;
        for (int i = 0; i < annotationCount; ++i) document.add(pool[next++]);
        for (int edit = 0; edit < 10000 - annotationCount; ++edit) {
            EditorState changed = document.state();
            switch (edit % 4) {
            case 0:
                changed.annotations = changed.annotations.removing(random() % changed.annotations.size());
                break;
            case 2:
                changed.crop = {double(edit % 50), 0, imageWidth - 60.0, imageHeight - 60.0};
                break;
            default:
                changed.annotations = changed.annotations.appending(pool[next++ % pool.size()]);
                break;
            }
            document.commit(changed);
        }
        constexpr double megabyte = 1024 * 1024;
        const double total = double(mallinfo2().uordblks - start) / megabyte;
        const double annotations = bytesPerAnnotation * double(next) / megabyte;
        state.counters["heap_MB"] = total;
        state.counters["annotations_MB"] = annotations;
        state.counters["history_MB"] = total - annotations;
        state.counters["undo_states"] = double(document.undoStack().size());
        state.counters["annotations_now"] = double(document.state().annotations.size());
    }
}
BENCHMARK(BM_HistoryMemoryAfter10000Edits)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
