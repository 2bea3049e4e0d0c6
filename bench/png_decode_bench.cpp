// Reading a desktop's screenshot PNG (as the desktop portal writes it) into the picture a capture
// shows: the toolkit's reader (and its conversion to RGB32) beside our own reader, for each file
// given. Prints the median processor time of each over the runs and their ratio. Build without sanitizers
// (a Release tree), e.g.
//   build-bench/bench/png_decode_bench [--runs N] desktop.png
// A desktop's screenshot: the PNG its portal writes (the headless GNOME session of
// tests/support/wayland-rig/with-gnome.sh writes a 3840 x 1080 one to ~/Pictures).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include "platform/portal/PngDecoder.h"

namespace {

// This thread's processor time, in milliseconds: less disturbed than the clock on a busy machine.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <typename Work>
double medianMs(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = threadMs();
        work();
        times.push_back(threadMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int runs = 15;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty()) {
        std::printf("usage: png_decode_bench [--runs N] picture.png…\n");
        return 2;
    }
    for (const char* path : paths) {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("%s: cannot read it\n", path);
            return 1;
        }
        const QByteArray bytes = file.readAll();
        const auto ours = PngDecoder::decode(bytes);
        if (!ours || !*ours) {
            std::printf("%s: not a PNG our reader takes\n", path);
            continue;
        }
        const double toolkit = medianMs(runs, [&] {
            QImage image;
            image.loadFromData(bytes);
            image = image.convertToFormat(QImage::Format_RGB32);
        });
        const double own = medianMs(runs, [&] { const auto decoded = PngDecoder::decode(bytes); });
        std::printf("%s (%d x %d, %lld bytes): the toolkit's reader %.1f ms, ours %.1f ms (%.2fx), median of %d\n",
                    path, ours->value().width(), ours->value().height(), static_cast<long long>(bytes.size()), toolkit,
                    own, own / toolkit, runs);
    }
    return 0;
}
