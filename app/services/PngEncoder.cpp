#include "app/services/PngEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <zlib.h>

namespace PngEncoder {

namespace {

using Bytes = std::vector<unsigned char>;

void put32(QByteArray& out, std::uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void chunk(QByteArray& out, const char type[4], const unsigned char* data, std::size_t size) {
    put32(out, std::uint32_t(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (size) out.append(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto* typed = reinterpret_cast<const Bytef*>(out.constData() + start);
    put32(out, std::uint32_t(crc32(0, typed, uInt(size + 4))));
}

// Filters one row into out (filter byte first): Sub or Up, whichever leaves
// the smaller sum of absolute residuals.
void filterRow(const unsigned char* row, const unsigned char* above, std::size_t stride, std::size_t bpp,
               unsigned char* out) {
    long sub = 0, up = 0;
    for (std::size_t i = 0; i < stride; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        sub += std::abs(int(static_cast<signed char>(row[i] - left)));
        up += std::abs(int(static_cast<signed char>(row[i] - above[i])));
    }
    const bool useSub = sub <= up;
    out[0] = useSub ? 1 : 2;
    for (std::size_t i = 0; i < stride; ++i) {
        const unsigned char reference = useSub ? (i >= bpp ? row[i - bpp] : 0) : above[i];
        out[i + 1] = static_cast<unsigned char>(row[i] - reference);
    }
}

struct Strip {
    int firstRow = 0;
    int endRow = 0;
    Bytes deflated;
    uLong adler = 1;
    std::size_t filteredSize = 0;
    bool ok = false;
};

void encodeStrip(const QImage& image, std::size_t bpp, bool last, Strip& strip) {
    const std::size_t stride = std::size_t(image.width()) * bpp;
    const Bytes zeros(stride, 0);
    Bytes filtered((stride + 1) * std::size_t(strip.endRow - strip.firstRow));
    for (int y = strip.firstRow; y < strip.endRow; ++y) {
        const unsigned char* above = y > 0 ? image.constScanLine(y - 1) : zeros.data();
        filterRow(image.constScanLine(y), above, stride, bpp,
                  &filtered[std::size_t(y - strip.firstRow) * (stride + 1)]);
    }
    strip.filteredSize = filtered.size();
    strip.adler = adler32(1, filtered.data(), uInt(filtered.size()));

    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    strip.deflated.resize(deflateBound(&stream, uLong(filtered.size())) + 16);
    stream.next_in = filtered.data();
    stream.avail_in = uInt(filtered.size());
    stream.next_out = strip.deflated.data();
    stream.avail_out = uInt(strip.deflated.size());
    // Every strip but the last ends on a byte boundary without closing the
    // stream, so the strips join into one deflate stream.
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    strip.ok = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0);
    strip.deflated.resize(stream.total_out);
    deflateEnd(&stream);
}

} // namespace

QByteArray encode(const QImage& source, int dotsPerMeter) {
    if (source.isNull()) return {};
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull()) return {};
    const std::size_t bpp = alpha ? 4 : 3;
    const int height = image.height();

    // One strip per core, but never strips so thin that the restarted
    // dictionaries cost more than the threads save.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int stripCount = std::clamp(height / 128, 1, cores);
    std::vector<Strip> strips(static_cast<std::size_t>(stripCount));
    for (int i = 0; i < stripCount; ++i) {
        strips[std::size_t(i)].firstRow = int(qint64(height) * i / stripCount);
        strips[std::size_t(i)].endRow = int(qint64(height) * (i + 1) / stripCount);
    }
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < strips.size(); ++i)
        workers.emplace_back(encodeStrip, std::cref(image), bpp, i + 1 == strips.size(), std::ref(strips[i]));
    encodeStrip(image, bpp, strips.size() == 1, strips[0]);
    for (std::thread& worker : workers) worker.join();
    if (!std::all_of(strips.begin(), strips.end(), [](const Strip& s) { return s.ok; })) return {};

    Bytes idat = {0x78, 0x01}; // zlib header: deflate, 32 KiB window, fastest level
    uLong adler = strips[0].adler;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        idat.insert(idat.end(), strips[i].deflated.begin(), strips[i].deflated.end());
        if (i > 0) adler = adler32_combine(adler, strips[i].adler, z_off_t(strips[i].filteredSize));
    }
    for (int shift = 24; shift >= 0; shift -= 8) idat.push_back(static_cast<unsigned char>(adler >> shift));

    QByteArray png;
    png.reserve(qsizetype(idat.size()) + 128);
    png.append("\x89PNG\r\n\x1a\n", 8);
    unsigned char header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(std::uint32_t(image.width()) >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(std::uint32_t(height) >> (24 - 8 * i));
    }
    header[8] = 8;             // bits per channel
    header[9] = alpha ? 6 : 2; // RGBA or RGB
    chunk(png, "IHDR", header, sizeof header);
    if (dotsPerMeter > 0) {
        unsigned char physical[9] = {};
        for (int i = 0; i < 4; ++i)
            physical[i] = physical[4 + i] = static_cast<unsigned char>(std::uint32_t(dotsPerMeter) >> (24 - 8 * i));
        physical[8] = 1; // unit: metre
        chunk(png, "pHYs", physical, sizeof physical);
    }
    constexpr std::size_t maxChunk = 1 << 20;
    for (std::size_t at = 0; at < idat.size(); at += maxChunk)
        chunk(png, "IDAT", idat.data() + at, std::min(maxChunk, idat.size() - at));
    chunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace PngEncoder
