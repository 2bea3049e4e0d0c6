// The screenshot PNG encoder on its own: for each picture given, the median time of an encode
// (from the picture in memory to the finished file's bytes), the processor time it took on all
// threads together (less disturbed by other programs on a busy machine) and the file's size. Pictures are
// read with Qt and handed over as a capture hands them over (RGB32). Build without sanitizers
// (a Release tree), e.g.
//   build-bench/bench/png_bench [--runs N] pattern.png photo.png
// bench/capture_series.sh makes such pictures (ffmpeg's testsrc2 and a grainy gradient) and
// sets the program beside other tools on a real screen.
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QImage>

#include "app/services/PngEncoder.h"
#include "bench/BenchReport.h"

namespace {

// Processor time of the whole process so far (every thread), in milliseconds.
double processorMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
            double(usage.ru_stime.tv_usec)) /
           1e3;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int runs = 15;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty()) {
        std::printf("usage: png_bench [--runs N] picture…\n");
        return 2;
    }
    for (const char* path : paths) {
        const QImage image = QImage(QString::fromLocal8Bit(path)).convertToFormat(QImage::Format_RGB32);
        if (image.isNull()) {
            std::printf("%s: not a picture\n", path);
            return 1;
        }
        // Once before timing (threads, pages), and read back: a fast encoder that writes wrong
        // pixels is no result.
        QImage decoded;
        if (!decoded.loadFromData(PngEncoder::encode(image, 3780), "PNG") ||
            decoded.convertToFormat(QImage::Format_RGB32) != image) {
            std::printf("%s: the encoded picture does not read back exactly\n", path);
            return 1;
        }
        std::vector<double> times, processor;
        qsizetype size = 0;
        for (int run = 0; run < runs; ++run) {
            const double processorStart = processorMs();
            const bench::Clock::time_point start = bench::Clock::now();
            size = PngEncoder::encode(image, 3780).size();
            times.push_back(bench::milliseconds(bench::Clock::now() - start));
            processor.push_back(processorMs() - processorStart);
        }
        const QByteArray what = QByteArray(path).split('/').last() + " (" + QByteArray::number(image.width()) + "x" +
                                QByteArray::number(image.height()) + ", " + QByteArray::number(size) + " bytes)";
        bench::report(what.constData(), std::move(times));
        bench::report("  processor time, all threads", std::move(processor));
    }
    return 0;
}
