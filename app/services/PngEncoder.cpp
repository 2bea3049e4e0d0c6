#include "app/services/PngEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace PngEncoder {

namespace {

using Bytes = std::vector<unsigned char>;

// IDAT chunks are kept to this size at most.
constexpr std::size_t maxChunk = 1 << 20;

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

enum Filter : unsigned char {
    sub = 1,
    up = 2,
    average = 3,
    paeth = 4
};

// A residual's cost: its magnitude as a signed byte (0 for a perfect prediction).
inline unsigned cost(unsigned char residual) { return unsigned(std::abs(int(static_cast<signed char>(residual)))); }

// Paeth's predictor, written without branches so that the loops over a row vectorize.
inline int paethOf(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Applies one filter to a row: out[i] = row[i] minus the prediction from the left (a), upper (b)
// and upper-left (c) bytes, where the first pixel's left neighbours are zero.
template <Filter filter>
void applyFilter(const unsigned char* row, const unsigned char* above, std::size_t stride, std::size_t bpp,
                 unsigned char* out) {
    for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        int prediction = 0;
        if constexpr (filter == sub) prediction = a;
        if constexpr (filter == up) prediction = b;
        if constexpr (filter == average) prediction = (a + b) >> 1;
        if constexpr (filter == paeth) prediction = paethOf(a, b, c);
        out[i] = static_cast<unsigned char>(row[i] - prediction);
    }
}

// Filters one row into out (filter byte first) and returns the residuals' summed cost. Sub and Up
// are tried first: on screen content (flat areas, text on a plain ground, rows like the ones above)
// they leave almost nothing, and then the choice ends there. Rows they leave busy (photographs,
// gradients, grain) also try Average and Paeth, which often leave a tenth fewer bits there.
unsigned filterRow(const unsigned char* row, const unsigned char* above, std::size_t stride, std::size_t bpp,
                   unsigned char* out) {
    unsigned subCost = 0, upCost = 0;
    for (std::size_t i = 0; i < bpp; ++i) subCost += cost(row[i]), upCost += cost(row[i] - above[i]);
    for (std::size_t i = bpp; i < stride; ++i)
        subCost += cost(row[i] - row[i - bpp]), upCost += cost(row[i] - above[i]);
    Filter chosen = subCost <= upCost ? sub : up;
    unsigned best = std::min(subCost, upCost);
    if (best >= stride / 4) {
        unsigned averageCost = 0, paethCost = 0;
        for (std::size_t i = 0; i < bpp; ++i)
            averageCost += cost(row[i] - (above[i] >> 1)), paethCost += cost(row[i] - above[i]);
        for (std::size_t i = bpp; i < stride; ++i) {
            const int a = row[i - bpp], b = above[i], c = above[i - bpp];
            averageCost += cost(static_cast<unsigned char>(row[i] - ((a + b) >> 1)));
            paethCost += cost(static_cast<unsigned char>(row[i] - paethOf(a, b, c)));
        }
        if (averageCost < best) best = averageCost, chosen = average;
        if (paethCost < best) best = paethCost, chosen = paeth;
    }
    out[0] = chosen;
    switch (chosen) {
    case sub:
        applyFilter<sub>(row, above, stride, bpp, out + 1);
        break;
    case up:
        applyFilter<up>(row, above, stride, bpp, out + 1);
        break;
    case average:
        applyFilter<average>(row, above, stride, bpp, out + 1);
        break;
    case paeth:
        applyFilter<paeth>(row, above, stride, bpp, out + 1);
        break;
    }
    return best;
}

// One row as PNG stores it: RGB packed into scratch from RGB32, else the row as it is (RGBA8888).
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

// The block boundaries of a raw deflate stream, in bits from its start: where its last block
// begins and where that block ends. Found by inflating it block by block: zlib stops before each
// block header and after the last block's end, and tells how many bits it has read ahead then.
struct StreamEnds {
    std::uint64_t lastBlock = 0;
    std::uint64_t end = 0;
};

std::optional<StreamEnds> streamEnds(const Bytes& deflated) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<unsigned char*>(deflated.data());
    stream.avail_in = uInt(deflated.size());
    Bytes window(64 * 1024); // the output is not needed: each turn overwrites it
    StreamEnds ends;
    bool ended = false;
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = window.data();
        stream.avail_out = uInt(window.size());
        result = inflate(&stream, Z_BLOCK);
        // 128: stopped between blocks; 64: the block last begun is the last; below 64: the
        // bits read ahead (past the end, zlib rounds up to the byte, which is of no use here).
        const int state = stream.data_type;
        if (result != Z_OK || (state & 128) == 0) continue;
        const std::uint64_t at = std::uint64_t(stream.total_in) * 8 - unsigned(state & 63);
        if (state & 64) {
            ends.end = at;
            ended = true;
        } else {
            ends.lastBlock = at;
        }
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || !ended) return std::nullopt;
    return ends;
}

// Turns a complete raw deflate stream into one the next strip's stream can follow: its last
// block no longer marked last, then an empty stored block that ends on a byte boundary (what
// zlib's sync flush writes).
bool makeJoinable(Bytes& deflated) {
    const std::optional<StreamEnds> ends = streamEnds(deflated);
    if (!ends) return false;
    deflated[ends->lastBlock / 8] &= static_cast<unsigned char>(~(1u << (ends->lastBlock % 8)));
    // Three zero bits (not last, stored), then up to the next byte boundary.
    if (ends->end % 8) deflated[ends->end / 8] &= static_cast<unsigned char>((1u << (ends->end % 8)) - 1);
    deflated.resize((ends->end + 3 + 7) / 8, 0);
    deflated.insert(deflated.end(), {0x00, 0x00, 0xff, 0xff});
    return true;
}

// zlib's fastest level, for a strip libdeflate could not take.
bool deflateWithZlib(const Bytes& filtered, bool last, Bytes& out) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&stream, uLong(filtered.size())) + 16);
    stream.next_in = const_cast<unsigned char*>(filtered.data());
    stream.avail_in = uInt(filtered.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // Every strip but the last ends on a byte boundary without closing the stream.
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return ok;
}

// libdeflate's level for a strip, from its residuals' mean cost per byte. Busy pictures
// (photographs, grain) take the fastest level, which on them is as small as zlib's default
// level in a fifth of the time; screen content takes level 2, which there is both quicker
// and smaller than level 1.
int levelFor(std::uint64_t costSum, std::size_t bytes) { return costSum >= 2 * std::uint64_t(bytes) ? 1 : 2; }

void encodeStrip(const QImage& image, std::size_t bpp, bool last, Strip& strip) {
    const std::size_t stride = std::size_t(image.width()) * bpp;
    const std::size_t rows = std::size_t(strip.endRow - strip.firstRow);
    Bytes scratch(2 * stride, 0); // the row and the one above it, packed
    unsigned char* rowScratch = scratch.data();
    unsigned char* aboveScratch = scratch.data() + stride;
    const unsigned char* above = strip.firstRow > 0 ? pngRow(image, strip.firstRow - 1, aboveScratch) : aboveScratch;
    Bytes filtered((stride + 1) * rows);
    std::uint64_t costSum = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const unsigned char* row = pngRow(image, strip.firstRow + int(r), rowScratch);
        costSum += filterRow(row, above, stride, bpp, &filtered[r * (stride + 1)]);
        above = row;
        std::swap(rowScratch, aboveScratch);
    }
    strip.filteredSize = filtered.size();
    strip.adler = libdeflate_adler32(1, filtered.data(), filtered.size());

    // Each strip is deflated on its own into a complete stream; all but the last are then made
    // to run on into the next.
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(levelFor(costSum, stride * rows)), libdeflate_free_compressor);
    if (compressor) {
        strip.deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), filtered.size()) + 8);
        const std::size_t size = libdeflate_deflate_compress(compressor.get(), filtered.data(), filtered.size(),
                                                             strip.deflated.data(), strip.deflated.size());
        strip.deflated.resize(size);
        if (size > 0 && (last || makeJoinable(strip.deflated))) {
            strip.ok = true;
            return;
        }
    }
    strip.ok = deflateWithZlib(filtered, last, strip.deflated);
}

} // namespace

QByteArray encode(const QImage& source, int dotsPerMeter) {
    // One strip per core, but never strips so thin that the restarted
    // dictionaries cost more than the threads save.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return encode(source, dotsPerMeter, std::clamp(source.height() / 128, 1, cores));
}

QByteArray encode(const QImage& source, int dotsPerMeter, int stripCount) {
    if (source.isNull()) return {};
    const bool alpha = source.hasAlphaChannel();
    // Opaque pictures are packed to RGB row by row on the strips' threads.
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    const std::size_t bpp = alpha ? 4 : 3;
    const int height = image.height();

    stripCount = std::clamp(stripCount, 1, height);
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

    uLong adler = strips[0].adler;
    std::size_t deflatedSize = 0;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        if (i > 0) adler = adler32_combine(adler, strips[i].adler, z_off_t(strips[i].filteredSize));
        deflatedSize += strips[i].deflated.size();
    }

    QByteArray png;
    png.reserve(qsizetype(deflatedSize + deflatedSize / maxChunk * 12) + 256);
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
    // The zlib stream, its header and checksum in IDAT chunks of their own around the strips'.
    const unsigned char zlibHeader[2] = {0x78, 0x01}; // deflate, 32 KiB window
    chunk(png, "IDAT", zlibHeader, sizeof zlibHeader);
    for (const Strip& strip : strips)
        for (std::size_t at = 0; at < strip.deflated.size(); at += maxChunk)
            chunk(png, "IDAT", strip.deflated.data() + at, std::min(maxChunk, strip.deflated.size() - at));
    unsigned char checksum[4] = {};
    for (int i = 0; i < 4; ++i) checksum[i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
    chunk(png, "IDAT", checksum, sizeof checksum);
    chunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace PngEncoder
