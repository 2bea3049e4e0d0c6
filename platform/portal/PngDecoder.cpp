#include "platform/portal/PngDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>

namespace PngDecoder {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Beyond this the toolkit's reader refuses a picture too (its default allocation limit).
constexpr std::uint64_t largestImageBytes = 256ull << 20;

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

Decoded broken(const QString& why) { return makeUnexpected(QStringLiteral("The PNG file is damaged: %1.").arg(why)); }

unsigned char paeth(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up),
              toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<unsigned char>(left);
    return static_cast<unsigned char>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes a row's filter in place; `previous` is the row above, already undone (zeros for the
// first). False for a filter type PNG does not have.
template <int channels>
bool unfilter(unsigned char type, unsigned char* row, const unsigned char* previous, std::size_t length) {
    switch (type) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = channels; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - channels]);
        return true;
    case 2:
        for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + previous[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < channels; ++i) row[i] = static_cast<unsigned char>(row[i] + (previous[i] >> 1));
        for (std::size_t i = channels; i < length; ++i)
            row[i] = static_cast<unsigned char>(row[i] + ((row[i - channels] + previous[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < channels; ++i) row[i] = static_cast<unsigned char>(row[i] + previous[i]);
        for (std::size_t i = channels; i < length; ++i)
            row[i] = static_cast<unsigned char>(row[i] + paeth(row[i - channels], previous[i], previous[i - channels]));
        return true;
    default:
        return false;
    }
}

// Undoes each row's filter and writes its pixels as rows of `width` QRgb from `pixels`, which
// may be `rows` itself: each picture row then lands at or before where its filtered bytes lay,
// over bytes already read, and the row above is kept aside for the next row's filter. Whether
// every pixel is opaque; nothing for a filter type PNG does not have.
template <int channels>
std::optional<bool> unfilterInto(unsigned char* rows, std::size_t width, std::size_t height, unsigned char* pixels) {
    static_assert(channels == 3 || channels == 4);
    const std::size_t length = width * channels;
    std::vector<unsigned char> previous(length, 0);
    std::uint32_t alpha = 0xff;
    for (std::size_t y = 0; y < height; ++y) {
        unsigned char* row = rows + y * (length + 1);
        if (!unfilter<channels>(row[0], row + 1, previous.data(), length)) return std::nullopt;
        std::memcpy(previous.data(), row + 1, length);
        const unsigned char* in = row + 1;
        auto* out = reinterpret_cast<QRgb*>(pixels + y * width * 4);
        for (std::size_t x = 0; x < width; ++x, in += channels) {
            if constexpr (channels == 4) {
                const unsigned char a = in[3];
                out[x] = qRgba(in[0], in[1], in[2], a);
                alpha &= a;
            } else {
                out[x] = qRgb(in[0], in[1], in[2]);
            }
        }
    }
    return alpha == 0xff;
}

} // namespace

std::optional<Decoded> decode(QByteArrayView file) {
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    const auto size = static_cast<std::size_t>(file.size());
    if (size < sizeof signature || std::memcmp(data, signature, sizeof signature) != 0) return std::nullopt;

    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<unsigned char> compressed;
    bool ended = false;
    for (std::size_t at = sizeof signature; !ended;) {
        if (size - at < 12) return broken(QStringLiteral("it ends inside a chunk"));
        const std::uint32_t length = bigEndian32(data + at);
        const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
        if (length > size - at - 12) return broken(QStringLiteral("it ends inside the %1 chunk").arg(type.c_str()));
        const unsigned char* body = data + at + 8;
        at += 12 + std::size_t{length};
        if (width == 0 && type != "IHDR") return broken(QStringLiteral("it does not start with its header"));
        if (type == "IHDR") {
            if (length != 13 || width != 0) return broken(QStringLiteral("its header is wrong"));
            width = bigEndian32(body);
            height = bigEndian32(body + 4);
            const unsigned char depth = body[8], colourType = body[9], interlace = body[12];
            if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
                return broken(QStringLiteral("it gives no size"));
            if (body[10] != 0 || body[11] != 0) return broken(QStringLiteral("its header names an unknown method"));
            // Only 8-bit RGB and RGBA, not interlaced; the toolkit reads the others.
            if (depth != 8 || (colourType != 2 && colourType != 6) || interlace != 0) return std::nullopt;
            if (std::uint64_t{width} * height * 4 > largestImageBytes) return std::nullopt;
            channels = colourType == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), body, body + length);
        } else if (type == "IEND") {
            ended = true;
        } else if (type == "iCCP" || type == "sRGB" || type == "gAMA" || type == "cHRM" || type == "cICP" ||
                   type == "tRNS" || !(type[0] & 0x20)) {
            // A colour space, transparency of a colour, or a critical chunk unknown here: the
            // toolkit's reader knows what to do with them.
            return std::nullopt;
        }
    }
    if (compressed.empty()) return broken(QStringLiteral("it has no pixels"));

    const std::size_t rowLength = std::size_t{width} * static_cast<std::size_t>(channels) + 1;
    // Left uninitialised: every byte is inflated into, or the file is refused.
    std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[rowLength * height]);
    if (!rows) return broken(QStringLiteral("no memory to read it"));
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) return broken(QStringLiteral("no memory to read it"));
    std::size_t inflated = 0;
    switch (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), rows.get(),
                                       rowLength * height, &inflated)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return broken(QStringLiteral("it holds more pixels than its size"));
    default:
        return broken(QStringLiteral("its compressed pixels are corrupt or cut short"));
    }
    if (inflated != rowLength * height) return broken(QStringLiteral("it holds fewer pixels than its size"));

    QImage image;
    std::optional<bool> opaque;
    if (channels == 4) {
        // The picture takes the place of the rows it comes from: one buffer of the desktop's size
        // to fill, not two.
        opaque = unfilterInto<4>(rows.get(), width, height, rows.get());
        if (opaque) {
            unsigned char* pixels = rows.release();
            image = QImage(
                pixels, static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
                QImage::Format_RGB32, [](void* owned) { delete[] static_cast<unsigned char*>(owned); }, pixels);
        }
    } else {
        image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        if (image.isNull())
            return broken(QStringLiteral("no memory for its %1 \u00d7 %2 pixels").arg(width).arg(height));
        opaque = unfilterInto<3>(rows.get(), width, height, image.bits());
    }
    if (!opaque) return broken(QStringLiteral("a row has an unknown filter"));
    if (!*opaque) image.reinterpretAsFormat(QImage::Format_ARGB32);
    return Decoded(std::move(image));
}

} // namespace PngDecoder
