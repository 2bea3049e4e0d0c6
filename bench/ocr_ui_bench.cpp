// How long the editor's UI thread stands still while the text of a 2880 × 1800
// screenshot is read: the Text button is pressed in a real editor window and a
// 1 ms timer on the UI thread notes the longest gap between its ticks until the
// lines are listed in the text panel (applying the result and building the list
// included). Also prints how long the reading took. On a machine whose cores
// are busy with other work, a gap may be the scheduler's rather than ours: the
// UI thread's own processor time in its longest gap says which (the second
// figure is the most processor time the UI thread spent between two ticks).
//
// Build without sanitizers (a Release tree) and run under an X server, e.g.
//   tests/support/with-xvfb.sh -- build-bench/bench/ocr_ui_bench
// Goal: longest stall ≤ 16 ms.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchReport.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorToolbar.h"
#include "app/editor/EditorView.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "app/editor/EditorWindows.h"
#include "app/editor/RecognizedText.h"
#include "app/editor/TextPanel.h"
#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/MainMenu.h"
#include "app/services/Screen.h"

namespace {

// The calling thread's processor time in milliseconds.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// 28 lines of DejaVu Sans on white, as a full-screen capture of a text page.
QImage textScreenshot() {
    QImage image(2880, 1800, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < 28; ++i)
        painter.drawText(
            QPoint(60, 60 + 62 * i),
            QStringLiteral("Line %1: write to alice@example.com or call +1 (555) 123-4567 before Friday").arg(i + 1));
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTemporaryDir folder;
    AppSettings settings(folder.filePath("Glimmerframe.conf"), folder.filePath("Former.conf"));
    settings.autoCopy.set(false);
    MainMenu menu;
    EditorWindows editors(settings, menu);
    Alerts::setSink(
        [](const AlertRequest& request) { return int(request.buttons.indexOf(QStringLiteral("Discard"))); });
    const QImage image = textScreenshot();

    std::vector<double> stalls, busiest, readings;
    for (int run = 0; run < 3; ++run) {
        EditorWindowController& editor = editors.present(std::make_unique<EditorDocument>(image, 1), Screen::primary());
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        double longest = 0, cpuInLongest = 0, longestCpu = 0, lastCpu = threadCpuMs();
        QElapsedTimer sinceTick, reading;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double gap = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs(), busy = cpu - lastCpu;
            if (gap > longest) {
                longest = gap;
                cpuInLongest = busy;
            }
            longestCpu = std::max(longestCpu, busy);
            lastCpu = cpu;
            sinceTick.restart();
        });
        sinceTick.start();
        ticker.start();
        QTimer::singleShot(5, [&] {
            reading.start();
            editor.view().toolbar()->textButton()->click();
        });
        while (!reading.isValid() || editor.text().isRecognizing() || editor.view().textPanel()->lineBoxes().empty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double readingMs = static_cast<double>(reading.nsecsElapsed()) / 1e6;
        // A few more ticks for what the result's arrival set off (layout, painting).
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ticker.stop();
        stalls.push_back(longest);
        busiest.push_back(longestCpu);
        readings.push_back(readingMs);
        std::printf("run %d: %zu lines read in %.0f ms, longest UI-thread stall %.2f ms (%.2f ms of it on the UI "
                    "thread's processor time), most UI-thread processor time between ticks %.2f ms\n",
                    run + 1, editor.text().textBlocks().size(), readingMs, longest, cpuInLongest, longestCpu);
        editor.window().close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bench::report("reading 2880 x 1800 (Text pressed to lines listed)", readings);
    const double worst = *std::max_element(stalls.begin(), stalls.end());
    bench::report("longest UI-thread stall while reading", stalls);
    bench::report("most UI-thread processor time between two ticks", busiest);
    std::printf("goal: longest stall <= 16 ms: %s\n", worst <= 16 ? "met" : "NOT met");
    return 0;
}
