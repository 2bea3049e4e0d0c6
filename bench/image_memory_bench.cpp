// How much memory an image file takes the program at each step of opening
// it: the header read that decides whether to ask (what the process holds
// while the question is up), the decoded image, and the editor's 32-bit copy.
//   image_memory_bench FILE          (a Release build: make bench)
// Makes FILE when it is missing: a 16000 × 16000 1-bit PNG of about 31 KB.
#include <cstdio>

#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include "app/services/ImageLoader.h"

namespace {

long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').constFirst().toLong();
    return -1;
}

void report(const char* step) { std::printf("%-44s RSS %7.1f MB\n", step, double(residentKilobytes()) / 1024.0); }

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: image_memory_bench FILE\n");
        return 2;
    }
    const QByteArray path = QFile::encodeName(QString::fromLocal8Bit(argv[1]));
    if (!QFile::exists(QString::fromLocal8Bit(argv[1]))) {
        QImage bilevel(16000, 16000, QImage::Format_Mono);
        bilevel.fill(0);
        if (!bilevel.save(QString::fromLocal8Bit(argv[1]), "PNG")) return 1;
    }
    report("before");
    const ImageLoader::Result offered = ImageLoader::load(path, 0);
    std::printf("asks first: %s (%lld MB needed; budget now %lld MB)\n", offered.memoryNeeded > 0 ? "yes" : "no",
                offered.memoryNeeded >> 20, ImageLoader::memoryBudget() >> 20);
    report("header read, question up");
    ImageLoader::Result opened = ImageLoader::load(path, -1);
    if (!opened.image) return 1;
    report("decoded");
    const QImage working = opened.image->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    report("with the editor's 32-bit copy");
    return working.isNull() ? 1 : 0;
}
