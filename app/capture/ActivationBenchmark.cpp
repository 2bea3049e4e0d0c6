/*
 * Times how long the capture service takes to list the screen content, snapshot every display and
 * list the pickable windows, repeated the requested number of times. run() collects one Run per
 * iteration from measureOnce(), report() turns the runs into text with a median/min/max summary,
 * and writeReport() puts that text at the report path through a temporary file and a rename.
 */
#include "app/capture/ActivationBenchmark.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/services/ScreenCapturer.h"
#include "core/PlatformWords.h"

namespace ActivationBenchmark {

namespace {

double millisecondsSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

Run measureOnce(ScreenCaptureService& service) {
    Run run;
    QElapsedTimer timer;
    timer.start();
    const auto content = ScreenCapturer::shareableContent(service);
    if (!content) {
        // A failed run keeps zero timings; report() prints only its failure text and leaves it out
        // of the summary.
        run.failure = content.error().description().toStdString();
        return run;
    }
    run.contentMilliseconds = millisecondsSince(timer);
    const auto snapshots = ScreenCapturer::snapshotAllDisplays(service, *content);
    if (!snapshots) {
        run.failure = snapshots.error().description().toStdString();
        return run;
    }
    run.snapshotCount = static_cast<int>(snapshots->size());
    // One timer spans both steps, so the snapshot time is the elapsed time minus the content time:
    // 40 ms content and 130 ms elapsed give 90 ms.
    run.snapshotMilliseconds = millisecondsSince(timer) - run.contentMilliseconds;
    // Listing the windows has no field of its own and is counted only in the total.
    const auto windows = ScreenCapturer::pickableWindows(*content);
    run.totalMilliseconds = millisecondsSince(timer);
    return run;
}

} // namespace

std::string report(const std::vector<Run>& runs) {
    std::string text;
    std::vector<double> totals;
    int number = 0;
    for (const Run& run : runs) {
        ++number;
        if (run.failure) {
            text += "run " + std::to_string(number) + ": failed: " + *run.failure + "\n";
            continue;
        }
        totals.push_back(run.totalMilliseconds);
        char line[512];
        std::snprintf(line, sizeof line, "run %d: content %.0f ms, %d display snapshot(s) %.0f ms, total %.0f ms\n",
                      number, run.contentMilliseconds, run.snapshotCount, run.snapshotMilliseconds,
                      run.totalMilliseconds);
        text += line;
    }
    if (!totals.empty()) {
        std::sort(totals.begin(), totals.end());
        char line[512];
        // The totals are sorted, so index size/2 is the upper middle: for 10, 20, 30 and 40 ms the
        // median reported is 30 ms.
        std::snprintf(line, sizeof line, "median %.0f ms, min %.0f ms, max %.0f ms ", totals[totals.size() / 2],
                      totals.front(), totals.back());
        text += line;
        text += PlatformWords::captureWarmUpNote;
        text += "\n";
    }
    return text;
}

void writeReport(const std::string& path, const std::string& text) {
    const std::filesystem::path target(path);
    // mkstemp fills in the XXXXXX in place. The temporary file sits in the target's directory, so
    // the rename stays on one filesystem.
    std::string temporary = (target.parent_path() / ".tavelin-activation.XXXXXX").string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return;
    ::fchmod(fd, 0644);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    // rename() replaces whatever is at path, a symbolic link included, and
    // never writes through it.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

void run(ScreenCaptureService& service, int iterations) {
    std::vector<Run> runs;
    // Zero or a negative count still gives one run.
    for (int n = 0; n < std::max(iterations, 1); ++n) runs.push_back(measureOnce(service));
    writeReport(reportPath, report(runs));
    // The quit is queued with no delay, so it runs once control is back in the event loop.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
}

} // namespace ActivationBenchmark
