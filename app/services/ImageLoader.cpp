#include "app/services/ImageLoader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace ImageLoader {

namespace {

constexpr double metersPerInch = 0.0254;

Result failure(const QString& message) { return Result{std::nullopt, message, 0}; }

QString systemReason(int error) { return QString::fromStdString(std::generic_category().message(error)); }

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

// What load() reads: each reader's format name with a file extension that names it.
struct ReadableFormat {
    const char* format;
    const char* extension;
};
constexpr ReadableFormat readableFormats[] = {
    {"png", "png"},   {"jpeg", "jpg"}, {"jpeg", "jpeg"}, {"jpeg", "jpe"},  {"tiff", "tif"},
    {"tiff", "tiff"}, {"gif", "gif"},  {"bmp", "bmp"},   {"webp", "webp"},
};

// GIF files are read whole to look at their frames; larger ones are refused.
constexpr qsizetype maxGifBytes = qsizetype(256) << 20;

quint16 littleEndian16(const QByteArray& data, qsizetype at) {
    return quint16(quint8(data[at]) | (quint8(data[at + 1]) << 8));
}

// The size that holds the logical screen of a GIF and every frame on it as
// far as its blocks can be followed: the decoder sizes its picture from each
// frame's descriptor before that frame's data, even in a cut-off file.
// Nothing when there is no screen descriptor.
std::optional<QSize> gifCanvasSize(const QByteArray& data) {
    if (data.size() < 13) return std::nullopt;
    int width = littleEndian16(data, 6), height = littleEndian16(data, 8);
    qsizetype at = 13;
    const quint8 screenFlags = quint8(data[10]);
    if (screenFlags & 0x80) at += 3 * (qsizetype(1) << ((screenFlags & 7) + 1)); // global colour table
    // Skips data sub-blocks (a length byte, then that many bytes) past the empty one.
    const auto skipSubBlocks = [&data](qsizetype from) {
        while (from < data.size()) {
            const quint8 length = quint8(data[from]);
            from += 1 + length;
            if (length == 0) break;
        }
        return from;
    };
    while (at < data.size()) {
        const char block = data[at];
        if (block == 0x21) { // extension: label, then sub-blocks
            at = skipSubBlocks(at + 2);
        } else if (block == 0x2C && at + 10 <= data.size()) { // image descriptor
            const int left = littleEndian16(data, at + 1), top = littleEndian16(data, at + 3);
            width = std::max(width, left + littleEndian16(data, at + 5));
            height = std::max(height, top + littleEndian16(data, at + 7));
            const quint8 flags = quint8(data[at + 9]);
            at += 10;
            if (flags & 0x80) at += 3 * (qsizetype(1) << ((flags & 7) + 1)); // local colour table
            at = skipSubBlocks(at + 1);                                      // after the LZW code size
        } else {
            break; // the trailer, or what the decoder stops at too
        }
    }
    return QSize(width, height);
}

} // namespace

// A reader names a format by its usual name; "jpg" and "tif" count as well.
bool isReadableFormat(const QByteArray& format) {
    return std::any_of(std::begin(readableFormats), std::end(readableFormats), [&](const ReadableFormat& readable) {
        return format == readable.format || format == readable.extension;
    });
}

QStringList readableFilePatterns() {
    // TIFF and WebP come from Qt's image format plugins, which a system may lack.
    const QList<QByteArray> present = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const ReadableFormat& readable : readableFormats)
        if (present.contains(readable.format)) patterns << QStringLiteral("*.") + QLatin1String(readable.extension);
    return patterns;
}

QString displayName(const QByteArray& localPath) {
    const qsizetype slash = localPath.lastIndexOf('/');
    return QString::fromUtf8(slash < 0 ? localPath : localPath.mid(slash + 1));
}

qint64 memoryNeeded(QSize size, int depth) {
    if (!size.isValid()) return 0;
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 decoded = (pixels * std::clamp(depth, 1, 64) + 7) / 8;
    return decoded + (depth == 32 ? 0 : pixels * 4);
}

qint64 availableMemory() {
    // /proc files report no size: read what there is, a few short lines.
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    QByteArray contents(8192, '\0');
    qsizetype filled = 0;
    while (filled < contents.size()) {
        const ssize_t got = ::read(fd, contents.data() + filled, std::size_t(contents.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += got;
    }
    ::close(fd);
    contents.truncate(filled);
    for (const QByteArray& line : contents.split('\n')) {
        const QByteArray text = line.simplified();
        if (!text.startsWith("MemAvailable:")) continue;
        const QList<QByteArray> fields = text.split(' ');
        bool ok = false;
        const qint64 kilobytes = fields.size() >= 2 ? fields[1].toLongLong(&ok) : 0;
        return ok && kilobytes >= 0 ? kilobytes * 1024 : -1;
    }
    return -1;
}

qint64 memoryBudget() {
    const qint64 available = availableMemory();
    return available < 0 ? -1 : available / 2;
}

Result load(const QByteArray& localPath, qint64 memoryBudget) {
    const QString name = displayName(localPath);
    // O_NONBLOCK: opening a pipe with no writer, or a device, returns at once;
    // what the descriptor is decides whether it is read.
    const int fd = ::open(localPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure(QStringLiteral("“%1” could not be opened: %2").arg(name, systemReason(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(QStringLiteral("“%1” could not be opened: %2").arg(name, systemReason(error)));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return failure(QStringLiteral("“%1” is %2, not an image file.").arg(name, kindOf(status.st_mode)));
    }
    // Reads of a regular file do not wait for a writer: back to plain blocking reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failure(QStringLiteral("“%1” could not be opened: %2").arg(name, file.errorString()));
    }
    return read(file, name, memoryBudget);
}

Result read(QIODevice& device, const QString& name, qint64 memoryBudget) {
    // A GIF's frames may lie outside the size its header gives, and the
    // decoder grows the picture to hold them: a few bytes can claim a
    // gigabyte. Its frames are read first, and the size that counts is the
    // one that holds them all.
    QByteArray gifData;
    QBuffer gifFile(&gifData);
    QIODevice* source = &device;
    std::optional<QSize> gifCanvas;
    if (QImageReader::imageFormat(&device).toLower() == "gif") {
        gifData = device.read(maxGifBytes + 1);
        if (gifData.size() > maxGifBytes)
            return failure(QStringLiteral("“%1” is too large to open (a GIF file of more than %2 MB).")
                               .arg(name)
                               .arg(maxGifBytes >> 20));
        gifCanvas = gifCanvasSize(gifData);
        gifFile.open(QIODevice::ReadOnly);
        source = &gifFile;
    }
    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!isReadableFormat(reader.format().toLower()))
        return failure(QStringLiteral("“%1” is not a PNG, JPEG, TIFF, GIF, BMP or WebP image.").arg(name));

    QSize size = reader.size();
    if (gifCanvas) size = size.isValid() ? size.expandedTo(*gifCanvas) : *gifCanvas;
    if (size.isValid() && qint64(size.width()) * size.height() > OutputManager::maxLoadPixels)
        return failure(QStringLiteral("“%1” is too large to open (%2 × %3 pixels; at most 256 megapixels).")
                           .arg(name)
                           .arg(size.width())
                           .arg(size.height()));
    if (memoryBudget >= 0 && size.isValid()) {
        const QImage::Format format = reader.imageFormat();
        const int depth = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
        const qint64 needed = memoryNeeded(size, depth);
        if (needed > memoryBudget) {
            Result refused = failure(QStringLiteral("“%1” needs %2 MB of memory to open (%3 × %4 pixels).")
                                         .arg(name)
                                         .arg((needed + (1 << 20) - 1) >> 20)
                                         .arg(size.width())
                                         .arg(size.height()));
            refused.memoryNeeded = needed;
            return refused;
        }
    }
    // Qt's own guard is 256 MB of decoded pixels; ours is counted in pixels.
    // A process-wide value: set once, before the first read on any thread.
    static std::once_flag limitSet;
    std::call_once(limitSet,
                   [] { QImageReader::setAllocationLimit(int(OutputManager::maxLoadPixels * 4 / (1024 * 1024)) + 1); });
    QImage image = reader.read();
    if (image.isNull()) return failure(QStringLiteral("“%1” could not be read: %2").arg(name, reader.errorString()));

    // The resolution says how many pixels make a point (72 per inch is 1×).
    // Files store it in whole pixels per meter, so round to hundredths.
    double scale = 1;
    if (image.dotsPerMeterX() > 0) scale = std::round(image.dotsPerMeterX() * metersPerInch / 72.0 * 100.0) / 100.0;
    return Result{LoadedImage{std::move(image), std::max(scale, 1.0)}, {}, 0};
}

} // namespace ImageLoader
