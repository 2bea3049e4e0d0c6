#include "platform/portal/PngDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <sys/mman.h>

namespace PngDecoder {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Beyond this the toolkit's reader refuses a picture too (its default allocation limit).
constexpr std::uint64_t largestImageBytes = 256ull << 20;

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

Decoded broken(const QString& why) { return makeUnexpected(QStringLiteral("The PNG file is damaged: %1.").arg(why)); }

// A block of fresh memory for a whole picture, in huge pages where the system has them: a
// desktop's pixels then cost a few page faults instead of thousands. Any thread.
class PictureMemory {
public:
    explicit PictureMemory(std::size_t size) : size_(roundedUp(size)) {
        void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        ::madvise(memory, size_, MADV_HUGEPAGE); // a hint: ordinary pages where it is not taken
        data_ = static_cast<unsigned char*>(memory);
    }
    ~PictureMemory() {
        if (data_) ::munmap(data_, size_);
    }
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    unsigned char* data() const { return data_; }
    // Gives the memory up to whoever frees it with release(), with the size asked for.
    unsigned char* take() { return std::exchange(data_, nullptr); }
    std::size_t size() const { return size_; }
    static void release(void* data, std::size_t size) { ::munmap(data, roundedUp(size)); }

private:
    static std::size_t roundedUp(std::size_t size) {
        constexpr std::size_t hugePage = 2u << 20;
        return (size + hugePage - 1) / hugePage * hugePage;
    }
    std::size_t size_;
    unsigned char* data_ = nullptr;
};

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

// The rows, inflated and still filtered, into the image; whether every pixel is opaque.
template <int channels>
std::optional<bool> unfilterInto(unsigned char* rows, QImage& image) {
    const auto width = static_cast<std::size_t>(image.width());
    const std::size_t length = width * channels;
    const std::vector<unsigned char> zeros(length, 0);
    const unsigned char* previous = zeros.data();
    std::uint32_t alpha = 0xff;
    for (int y = 0; y < image.height(); ++y) {
        unsigned char* row = rows + static_cast<std::size_t>(y) * (length + 1);
        if (!unfilter<channels>(row[0], row + 1, previous, length)) return std::nullopt;
        const unsigned char* in = row + 1;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (std::size_t x = 0; x < width; ++x, in += channels) {
            if constexpr (channels == 4) {
                out[x] = qRgba(in[0], in[1], in[2], in[3]);
                alpha &= in[3];
            } else {
                out[x] = qRgb(in[0], in[1], in[2]);
            }
        }
        previous = row + 1;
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
    const PictureMemory rows(rowLength * height);
    if (!rows.data()) return broken(QStringLiteral("no memory to read it"));
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) return broken(QStringLiteral("no memory to read it"));
    std::size_t inflated = 0;
    switch (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), rows.data(),
                                       rowLength * height, &inflated)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return broken(QStringLiteral("it holds more pixels than its size"));
    default:
        return broken(QStringLiteral("its compressed pixels are corrupt or cut short"));
    }
    if (inflated != rowLength * height) return broken(QStringLiteral("it holds fewer pixels than its size"));

    const std::size_t imageBytes = std::size_t{width} * 4 * height;
    PictureMemory pixels(imageBytes);
    if (!pixels.data()) return broken(QStringLiteral("no memory for its %1 \u00d7 %2 pixels").arg(width).arg(height));
    // The image frees the memory when its last copy goes.
    struct Block {
        void* data;
        std::size_t size;
    };
    auto* block = new Block{pixels.take(), imageBytes};
    QImage image(
        static_cast<uchar*>(block->data), static_cast<int>(width), static_cast<int>(height),
        static_cast<qsizetype>(width) * 4, QImage::Format_RGB32,
        [](void* info) {
            const auto* owned = static_cast<Block*>(info);
            PictureMemory::release(owned->data, owned->size);
            delete owned;
        },
        block);
    const std::optional<bool> opaque =
        channels == 4 ? unfilterInto<4>(rows.data(), image) : unfilterInto<3>(rows.data(), image);
    if (!opaque) return broken(QStringLiteral("a row has an unknown filter"));
    if (!*opaque) image.reinterpretAsFormat(QImage::Format_ARGB32);
    return Decoded(std::move(image));
}

} // namespace PngDecoder
