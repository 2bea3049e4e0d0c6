// The editor's image loader on arbitrary file contents, with a memory budget
// that keeps each decode small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>

#include "app/services/ImageLoader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Qt's image format plugins are found through the application object.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    const ImageLoader::Result result = ImageLoader::read(file, QStringLiteral("fuzzed"), 64LL << 20);
    if (result.image) {
        const QSize loaded = result.image->image.size();
        if (qint64(loaded.width()) * loaded.height() > OutputManager::maxLoadPixels) std::abort();
        if (!(result.image->pixelScale >= 1)) std::abort();
    } else if (result.error.isEmpty()) {
        std::abort(); // a failure always says why
    }
    return 0;
}
