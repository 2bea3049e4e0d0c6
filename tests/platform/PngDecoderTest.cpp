// Our quick PNG reader beside the toolkit's, on PNG files written here row by row: every filter
// type, RGB and RGBA, opaque and not; the kinds it leaves to the toolkit; and broken files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <QImage>
#include <zlib.h>

#include "platform/portal/PngDecoder.h"

namespace {

// Appends the value big-endian, most significant byte first, as PNG stores chunk lengths, sizes
// and CRCs; for example 67 gives the bytes 00 00 00 43.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// Writes one chunk: the body's length, the four-byte type, the body, then a CRC-32 over type and
// body but not the length. std::string(type, 4) reads exactly four characters, so type needs at
// least four.
void chunk(std::string& out, const char* type, const std::string& body) {
    put32(out, static_cast<std::uint32_t>(body.size()));
    // Type and body are joined first so that a single crc32 call covers both, as the CRC must.
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Returns a zlib stream at level 6, the form IDAT data takes. compressBound sizes a buffer large
// enough for any input, and the resize trims it to the length compress2 wrote back into size.
std::string compressed(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    out.resize(size);
    return out;
}

// Paeth predictor: p = a + b - c, then the neighbour nearest p wins, with a preferred over b and b
// over c on ties. With a=10, b=20, c=15, p is 15, the distances are 5, 5 and 0, so c (15) is
// returned.
unsigned char paethOf(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One test file's settings; the tests override single fields with designated initializers, and
// bytes() writes the whole file from them.
struct Png {
    int width = 67, height = 23; // odd sizes: no row or pixel count lines up by chance
    int colourType = 6;          // 2 RGB, 6 RGBA
    // Goes into the header only; the pixel data is always one byte per channel, whatever depth
    // says.
    int depth = 8;
    // Goes into the header only; rows are always written in plain order.
    int interlace = 0;
    bool translucent = false; // some pixels not opaque
    std::string extraChunk{}; // a chunk type put before the pixels, e.g. "sRGB"
    int rowsWritten = -1;     // fewer rows than the header says
    int badFilterRow = -1;    // a row with filter type 5

    // Each row filtered with its own type (row % 5): every filter is undone in one picture.
    std::string bytes() const {
        // Colour type 6 gets four channels; any other value, the grey type 0 included, is written
        // with three bytes per pixel.
        const int channels = colourType == 6 ? 4 : 3;
        // The pixel depends only on x, y and channel, so the filter loop recomputes the left,
        // upper and upper-left neighbours instead of keeping earlier rows.
        const auto pixel = [&](int x, int y, int c) {
            // Every predictor wins somewhere, ties between them included.
            const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
            // The coordinates are mixed into h, and the shifts and multiply below spread the bits
            // so neighbouring pixels differ.
            std::uint32_t h = u(x) * 73856093u ^ u(y) * 19349663u ^ u(c) * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            // Alpha is 255 unless translucent; then about one pixel in three takes a byte of h,
            // which can itself still be 255.
            if (c == 3) return static_cast<unsigned char>(translucent && h % 3 == 0 ? (h >> 8) & 0xffu : 0xffu);
            // Red on four values (the predictors tie often), green any byte, blue a gradient.
            const std::uint32_t colour[3] = {h % 4 * 40, (h >> 8) & 0xffu, u(x * 3 + y * 5) & 0xffu};
            return static_cast<unsigned char>(colour[c]);
        };
        std::string raw;
        // A negative rowsWritten writes all height rows.
        const int rows = rowsWritten < 0 ? height : rowsWritten;
        for (int y = 0; y < rows; ++y) {
            // Row 0 is filter 0 (None), rows 1 to 4 Sub, Up, Average and Paeth, then the cycle
            // repeats; badFilterRow replaces the row's type with 5.
            const int type = y == badFilterRow ? 5 : y % 5;
            // Every scanline starts with its filter type byte.
            raw += static_cast<char>(type);
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // Neighbours outside the picture count as 0, as PNG defines for the first row
                    // and column; at 8 bits the byte to the left is the same channel of the
                    // previous pixel.
                    const int a = x > 0 ? pixel(x - 1, y, c) : 0;
                    const int b = y > 0 ? pixel(x, y - 1, c) : 0;
                    const int d = x > 0 && y > 0 ? pixel(x - 1, y - 1, c) : 0;
                    // Indexed by filter type: None, Sub, Up, Average (floor of the mean, so a=200,
                    // b=101 gives 150), Paeth; type 5 predicts 0, leaving its bytes unfiltered.
                    const int predicted[6] = {0, a, b, (a + b) / 2, paethOf(a, b, d), 0};
                    // The stored byte is the difference modulo 256: a pixel of 10 predicted as 40
                    // gives (-30) & 0xff = 226.
                    raw += static_cast<char>((pixel(x, y, c) - predicted[type]) & 0xff);
                }
            }
        }
        std::string out("\x89PNG\r\n\x1a\n", 8);
        std::string header;
        put32(header, static_cast<std::uint32_t>(width));
        put32(header, static_cast<std::uint32_t>(height));
        // With width and height this makes the 13-byte IHDR body: depth, colour type, compression
        // 0, filter method 0, interlace.
        header += {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, static_cast<char>(interlace)};
        chunk(out, "IHDR", header);
        // Keyword, NUL, text: 13 bytes counting the embedded NUL. A reader has to step over this
        // chunk to reach the pixels.
        chunk(out, "tEXt", std::string("Software\0test", 13));
        // A gAMA body is four zero bytes; any other type gets one zero byte.
        if (!extraChunk.empty()) chunk(out, extraChunk.c_str(), std::string(extraChunk == "gAMA" ? 4 : 1, '\0'));
        // The pixels over three chunks, as encoders split them.
        const std::string z = compressed(raw);
        // The last chunk takes the remainder, so no byte is lost: 10 compressed bytes split as 3,
        // 3 and 4.
        const std::size_t third = z.size() / 3;
        chunk(out, "IDAT", z.substr(0, third));
        chunk(out, "IDAT", z.substr(third, third));
        chunk(out, "IDAT", z.substr(2 * third));
        // IEND has an empty body and ends the file.
        chunk(out, "IEND", "");
        return out;
    }
};

// Views the string's bytes without copying them, so the string must outlive every use of the view.
QByteArrayView view(const std::string& bytes) { return QByteArrayView(bytes.data(), qsizetype(bytes.size())); }

} // namespace

// Each row is decoded by both readers. Ours must give RGB32 when every alpha is 255 and ARGB32
// otherwise, and the pixels must match the toolkit's.
TEST(PngDecoder, ReadsWhatTheToolkitReads) {
    const struct {
        const char* name;
        Png png;
        QImage::Format format;
    } rows[] = {
        {"RGBA, opaque", {}, QImage::Format_RGB32},
        {"RGBA, translucent", {.translucent = true}, QImage::Format_ARGB32},
        {"RGB", {.colourType = 2}, QImage::Format_RGB32},
        {"one pixel", {.width = 1, .height = 1}, QImage::Format_RGB32},
        {"one column", {.width = 1, .height = 9, .translucent = true}, QImage::Format_ARGB32},
    };
    for (const auto& row : rows) {
        const std::string bytes = row.png.bytes();
        const auto ours = PngDecoder::decode(view(bytes));
        // The outer result says whether the decoder takes this kind of file, and the inner one
        // whether decoding succeeded; both must hold here.
        ASSERT_TRUE(ours && *ours) << row.name;
        QImage toolkit;
        ASSERT_TRUE(toolkit.loadFromData(view(bytes))) << row.name;
        const QImage& image = ours->value();
        EXPECT_EQ(image.format(), row.format) << row.name;
        // Pixel for pixel, as the same format.
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), toolkit.convertToFormat(QImage::Format_ARGB32))
            << row.name;
    }
}

// An empty outer result means the file is left to the toolkit. A set outer result holding an error
// means a PNG of our kind that is damaged.
TEST(PngDecoder, LeavesOtherKindsToTheToolkitAndSaysWhatIsBroken) {
    const struct {
        const char* name;
        Png png;
    } others[] = {
        {"16-bit", {.depth = 16}},         {"grey", {.colourType = 0}},
        {"interlaced", {.interlace = 1}},  {"colour profile", {.extraChunk = "sRGB"}},
        {"gamma", {.extraChunk = "gAMA"}},
    };
    // 16-bit, grey, interlaced and sRGB or gAMA files are each declined.
    for (const auto& row : others) EXPECT_FALSE(PngDecoder::decode(view(row.png.bytes()))) << row.name;
    // Bytes that aren't PNG and empty input are declined too, not reported as damaged.
    EXPECT_FALSE(PngDecoder::decode(QByteArrayView("GIF89a")));
    EXPECT_FALSE(PngDecoder::decode(QByteArrayView()));

    const std::string whole = Png{}.bytes();
    std::string corrupt = whole;
    // Flips bits of the middle byte, which lands among the compressed pixel chunks, well past the
    // header and text chunk.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);
    const struct {
        const char* name;
        std::string bytes;
    } broken[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"cut after the header", whole.substr(0, 33)},
        {"corrupt pixels", corrupt},
        {"rows missing", Png{.rowsWritten = 6}.bytes()},
        {"unknown filter", Png{.badFilterRow = 4}.bytes()},
        {"no size", Png{.width = 0}.bytes()},
    };
    for (const auto& row : broken) {
        const auto decoded = PngDecoder::decode(view(row.bytes));
        ASSERT_TRUE(decoded) << row.name;
        ASSERT_FALSE(*decoded) << row.name;
        // Every damaged file gets the same message prefix, whatever detail follows.
        EXPECT_TRUE(decoded->error().startsWith(QStringLiteral("The PNG file is damaged: "))) << row.name;
    }
}
