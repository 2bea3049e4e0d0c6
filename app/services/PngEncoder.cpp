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

// The five PNG filters' predictions of a byte from its left (a), upper (b) and
// upper-left (c) neighbours. Written without branches so that the loops over
// a row vectorize.
enum Filter : unsigned char {
    none = 0,
    sub = 1,
    up = 2,
    average = 3,
    paeth = 4
};

template <Filter filter>
inline int predict(int a, int b, int c) {
    if constexpr (filter == none) return 0;
    if constexpr (filter == sub) return a;
    if constexpr (filter == up) return b;
    if constexpr (filter == average) return (a + b) >> 1;
    if constexpr (filter == paeth) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
    }
    return 0;
}

// Sum of the residuals' magnitudes (as signed bytes) a filter leaves on a row:
// the smaller it is, the better the row usually deflates.
template <Filter filter>
unsigned residualSum(const unsigned char* row, const unsigned char* above, std::size_t stride, std::size_t bpp) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < bpp; ++i)
        sum += unsigned(std::abs(int(static_cast<signed char>(row[i] - predict<filter>(0, above[i], 0)))));
    for (std::size_t i = bpp; i < stride; ++i)
        sum += unsigned(
            std::abs(int(static_cast<signed char>(row[i] - predict<filter>(row[i - bpp], above[i], above[i - bpp])))));
    return sum;
}

template <Filter filter>
void applyFilter(const unsigned char* row, const unsigned char* above, std::size_t stride, std::size_t bpp,
                 unsigned char* out) {
    out[0] = filter;
    for (std::size_t i = 0; i < bpp; ++i)
        out[i + 1] = static_cast<unsigned char>(row[i] - predict<filter>(0, above[i], 0));
    for (std::size_t i = bpp; i < stride; ++i)
        out[i + 1] = static_cast<unsigned char>(row[i] - predict<filter>(row[i - bpp], above[i], above[i - bpp]));
}

// Filters one row into out (filter byte first) with the filter that leaves
// the smallest sum of residuals, as libpng's adaptive filtering does: on
// photographs Paeth and Average often beat Sub and Up by a tenth of the file.
void filterRow(const unsigned char* row, const unsigned char* above, std::size_t stride, std::size_t bpp,
               unsigned char* out) {
    // The cheap filters first; a row they leave with hardly any residuals
    // (flat screen content: one like the row above, one colour, text on a
    // plain ground) is not worth the costlier two.
    unsigned best = residualSum<up>(row, above, stride, bpp);
    Filter chosen = up;
    const auto consider = [&](Filter filter, unsigned sum) {
        if (sum < best) best = sum, chosen = filter;
    };
    if (best) consider(sub, residualSum<sub>(row, above, stride, bpp));
    if (best) consider(none, residualSum<none>(row, above, stride, bpp));
    if (best * 4 >= stride) consider(average, residualSum<average>(row, above, stride, bpp));
    if (best * 4 >= stride) consider(paeth, residualSum<paeth>(row, above, stride, bpp));
    switch (chosen) {
    case none:
        return applyFilter<none>(row, above, stride, bpp, out);
    case sub:
        return applyFilter<sub>(row, above, stride, bpp, out);
    case up:
        return applyFilter<up>(row, above, stride, bpp, out);
    case average:
        return applyFilter<average>(row, above, stride, bpp, out);
    default:
        return applyFilter<paeth>(row, above, stride, bpp, out);
    }
}

// One row of the image as PNG stores it: RGB from RGB32 (packed into scratch),
// else the row as it is (the image is RGBA8888 then).
const unsigned char* pngRow(const QImage& image, int y, unsigned char* scratch) {
    const unsigned char* line = image.constScanLine(y);
    if (image.format() != QImage::Format_RGB32) return line;
    const auto* pixels = reinterpret_cast<const QRgb*>(line);
    for (int x = 0, width = image.width(); x < width; ++x) {
        scratch[3 * x] = static_cast<unsigned char>(qRed(pixels[x]));
        scratch[3 * x + 1] = static_cast<unsigned char>(qGreen(pixels[x]));
        scratch[3 * x + 2] = static_cast<unsigned char>(qBlue(pixels[x]));
    }
    return scratch;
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
    Bytes scratch(2 * stride, 0); // the row and the one above it, packed
    unsigned char* rowScratch = scratch.data();
    unsigned char* aboveScratch = scratch.data() + stride;
    const unsigned char* above = strip.firstRow > 0 ? pngRow(image, strip.firstRow - 1, aboveScratch) : aboveScratch;
    Bytes filtered((stride + 1) * std::size_t(strip.endRow - strip.firstRow));
    for (int y = strip.firstRow; y < strip.endRow; ++y) {
        const unsigned char* row = pngRow(image, y, rowScratch);
        filterRow(row, above, stride, bpp, &filtered[std::size_t(y - strip.firstRow) * (stride + 1)]);
        above = row;
        std::swap(rowScratch, aboveScratch);
    }
    strip.filteredSize = filtered.size();
    strip.adler = adler32(1, filtered.data(), uInt(filtered.size()));

    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    // The fastest level's greedy matcher, with a few more candidates tried
    // (6 in place of 4) and every match's strings remembered: grainy pictures
    // come out about 5 % smaller and flat screen content 10 % smaller, for
    // little more time. (good length, longest match still inserted, length
    // that ends the search, chain length.)
    if (deflateTune(&stream, 4, 258, 258, 6) != Z_OK) {
        deflateEnd(&stream);
        return;
    }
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
    // Opaque pictures are packed to RGB row by row on the strips' threads.
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB32);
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
