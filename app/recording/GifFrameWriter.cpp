/*
 * Writes the animation through giflib to a QIODevice and quantises each frame with libimagequant.
 * begin() writes the header, the logical screen and the loop extension, and sizes basis_.
 * addFrame() compares the frame with basis_ to find the changed rectangle and makes unchanged
 * pixels inside it transparent. It then quantises that rectangle, updates basis_ from the pixels
 * written opaque, and passes indices and palette to putImage(). finish() writes the trailer. Every
 * error path goes through fail(), which stores the message in error_ and returns false.
 */
#include "app/recording/GifFrameWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QIODevice>

#include <gif_lib.h>
#include <libimagequant.h>

namespace {

// giflib's output callback; UserData is the device handed to EGifOpen. A failed write is reported
// as 0 bytes written.
int deviceWrite(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* device = static_cast<QIODevice*>(gif->UserData);
    const qint64 written = device->write(reinterpret_cast<const char*>(bytes), length);
    return written < 0 ? 0 : static_cast<int>(written);
}

// One deleter type with an overload per libimagequant handle, so each LiqPtr<T> frees its handle
// with the matching destroy call.
struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
template <class T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// With threshold 4, (100, 50, 50) and (104, 46, 50) count as the same colour, while (105, 50, 50)
// differs.
bool sameColour(const uint8_t* a, const uint8_t* b) {
    return std::abs(a[0] - b[0]) <= GifFrameWriter::changeThreshold &&
           std::abs(a[1] - b[1]) <= GifFrameWriter::changeThreshold &&
           std::abs(a[2] - b[2]) <= GifFrameWriter::changeThreshold;
}

} // namespace

// The GIF delay field is 16 bits, hence the clamp; a requested 0 becomes 1 centisecond.
GifFrameWriter::GifFrameWriter(QIODevice& device, int width, int height, int delayCentiseconds)
    : device_(device), width_(width), height_(height), delay_(std::clamp(delayCentiseconds, 1, 65535)) {}

// Closes a GIF that was begun but not finished. finish() sets gif_ to null, so a finished GIF is
// not closed twice.
GifFrameWriter::~GifFrameWriter() {
    if (gif_ != nullptr) {
        int ignored = 0;
        EGifCloseFile(gif_, &ignored);
    }
}

bool GifFrameWriter::fail(const QString& what, int gifError) {
    error_ = what;
    // A gifError of 0 means there is no giflib code to append.
    if (gifError != 0) error_ += QStringLiteral(" (%1)").arg(QString::fromUtf8(GifErrorString(gifError)));
    return false;
}

bool GifFrameWriter::begin() {
    int error = 0;
    gif_ = EGifOpen(&device_, deviceWrite, &error);
    if (gif_ == nullptr) return fail(QStringLiteral("The GIF couldn't be started"), error);
    // Selects GIF89, the version that carries the graphics control and application extensions used
    // here.
    EGifSetGifVersion(gif_, true);
    // Colour resolution 8, background index 0 and no global colour map; every frame carries its
    // own local map from putImage().
    if (EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr) == GIF_ERROR)
        return fail(QStringLiteral("The GIF's screen couldn't be written"), gif_->Error);
    // The application extension that makes viewers loop: NETSCAPE2.0, sub-block 1, count 0 = forever.
    static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof application, application) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        return fail(QStringLiteral("The GIF's loop couldn't be written"), gif_->Error);
    // basis_ starts at zero; the first frame is written whole and overwrites it.
    basis_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
    return true;
}

bool GifFrameWriter::addFrame(const uint8_t* rgba) {
    if (gif_ == nullptr) return fail(QStringLiteral("The GIF wasn't started"));
    const size_t width = static_cast<size_t>(width_);
    const size_t height = static_cast<size_t>(height_);
    const size_t stride = width * 4;

    // The rectangle of changed pixels, [left, right] x [top, bottom].
    size_t left = 0;
    // For the first frame the rectangle is the whole picture and no pixel is compared.
    size_t top = 0;
    size_t right = width - 1;
    size_t bottom = height - 1;
    bool anyUnchanged = false;
    if (!first_) {
        bool anyChanged = false;
        // The bounds start inverted (left = width, right = 0) so the first changed row sets them
        // through min and max.
        left = width;
        top = height;
        right = 0;
        bottom = 0;
        for (size_t y = 0; y < height; ++y) {
            const uint8_t* row = rgba + y * stride;
            const uint8_t* was = basis_.data() + y * stride;
            size_t x = 0;
            while (x < width && sameColour(row + x * 4, was + x * 4)) ++x;
            // The whole row is unchanged; it adds nothing to the rectangle.
            if (x == width) continue;
            // Scans back from the right for the last changed column. It can stop at x, which is
            // already known to have changed.
            size_t last = width - 1;
            while (last > x && sameColour(row + last * 4, was + last * 4)) --last;
            anyChanged = true;
            left = std::min(left, x);
            right = std::max(right, last);
            top = std::min(top, y);
            // Rows are visited top-down, so the latest changed row is the bottom edge.
            bottom = y;
        }
        if (!anyChanged) {
            // Nothing changed: one transparent pixel keeps the frame and its delay.
            static const uint8_t palette[6] = {0, 0, 0, 0, 0, 0};
            const uint8_t index = 0;
            // A 1 × 1 frame at the origin whose only pixel uses transparent index 0 of a two-entry
            // palette. The frame still holds its delay, and the canvas underneath stays as it was.
            return putImage(0, 0, 1, 1, &index, palette, 2, 0);
        }
    }
    // For example, changes in columns 10..19 and rows 5..7 give a 10 × 3 rectangle.
    const size_t w = right - left + 1;
    const size_t h = bottom - top + 1;
    rect_.resize(w * h * 4);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + (top + y) * stride + left * 4;
        const uint8_t* was = basis_.data() + (top + y) * stride + left * 4;
        uint8_t* out = rect_.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            // Inside the rectangle an unchanged pixel becomes fully transparent. A changed pixel
            // takes its source RGB with alpha forced to 255, because the source alpha is ignored.
            if (!first_ && sameColour(row + x * 4, was + x * 4)) {
                std::memset(out + x * 4, 0, 4);
                anyUnchanged = true;
            } else {
                std::memcpy(out + x * 4, row + x * 4, 3);
                out[x * 4 + 3] = 255;
            }
        }
    }

    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr) return fail(QStringLiteral("Out of memory"));
    liq_set_max_colors(attr.get(), 256);
    liq_set_speed(attr.get(), quantiserSpeed);
    // Minimum quality 0 and a target of 100 for the first frame; later frames aim at
    // laterFrameQuality.
    liq_set_quality(attr.get(), 0, first_ ? 100 : laterFrameQuality);
    LiqPtr<liq_image> image(
        liq_image_create_rgba(attr.get(), rect_.data(), static_cast<int>(w), static_cast<int>(h), 0));
    if (!image) return fail(QStringLiteral("The frame couldn't be quantised"));
    // When any pixel was made transparent, a fixed transparent colour is added so the palette is
    // sure to hold an entry for it.
    if (anyUnchanged) liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 0});
    liq_result* rawResult = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK)
        return fail(QStringLiteral("The frame couldn't be quantised"));
    LiqPtr<liq_result> result(rawResult);
    liq_set_dithering_level(result.get(), ditheringLevel);
    indices_.resize(w * h);
    if (liq_write_remapped_image(result.get(), image.get(), indices_.data(), indices_.size()) != LIQ_OK)
        return fail(QStringLiteral("The frame couldn't be quantised"));
    const liq_palette* palette = liq_get_palette(result.get());

    // The palette is padded with zeros up to 256 entries.
    uint8_t rgb[256 * 3] = {};
    int transparent = -1;
    bool isTransparent[256] = {};
    const unsigned colours = std::min(palette->count, 256u);
    for (unsigned i = 0; i < colours; ++i) {
        rgb[i * 3] = palette->entries[i].r;
        rgb[i * 3 + 1] = palette->entries[i].g;
        rgb[i * 3 + 2] = palette->entries[i].b;
        // An entry with alpha below 128 counts as see-through. The first such entry becomes the
        // frame's single GIF transparent index.
        if (palette->entries[i].a < 128) {
            isTransparent[i] = true;
            if (transparent < 0) transparent = static_cast<int>(i);
        }
    }
    // Pixels written opaque take their source colour as their new basis; a GIF has only one
    // transparent index, so all see-through entries fold into it.
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + (top + y) * stride + left * 4;
        uint8_t* was = basis_.data() + (top + y) * stride + left * 4;
        uint8_t* index = indices_.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            // basis_ takes the source colour, not the quantised one, so later frames are compared
            // with what was asked for rather than with the palette's rounding.
            if (isTransparent[index[x]])
                index[x] = static_cast<uint8_t>(transparent);
            else
                std::memcpy(was + x * 4, row + x * 4, 4);
        }
    }
    // first_ is cleared only once quantisation has succeeded, so a frame that failed before this
    // line does not count as the first one written.
    first_ = false;
    return putImage(static_cast<int>(left), static_cast<int>(top), static_cast<int>(w), static_cast<int>(h),
                    indices_.data(), rgb, static_cast<int>(colours), transparent);
}

bool GifFrameWriter::putImage(int left, int top, int width, int height, const uint8_t* indices,
                              const uint8_t* paletteRgb, int colours, int transparentIndex) {
    GraphicsControlBlock control{};
    // DISPOSE_DO_NOT leaves this frame on the canvas, so the transparent pixels of the next frame
    // show it.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay_;
    control.TransparentColor = transparentIndex >= 0 ? transparentIndex : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    // A graphics control block always encodes to 4 bytes, which is the size of extension.
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
        return fail(QStringLiteral("A frame couldn't be written"), gif_->Error);

    // A GIF colour map holds a power of two entries, with at least 2. Two colours use 1 bit, three
    // use 2 bits, and 200 use 8 bits; the unused entries are filled black.
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    if (map == nullptr) return fail(QStringLiteral("Out of memory"));
    for (int i = 0; i < (1 << bits); ++i) {
        const bool used = i < colours;
        map->Colors[i].Red = used ? paletteRgb[i * 3] : 0;
        map->Colors[i].Green = used ? paletteRgb[i * 3 + 1] : 0;
        map->Colors[i].Blue = used ? paletteRgb[i * 3 + 2] : 0;
    }
    // false means not interlaced. The map is local to this frame.
    const bool described = EGifPutImageDesc(gif_, left, top, width, height, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!described) return fail(QStringLiteral("A frame couldn't be written"), gif_->Error);
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = indices + static_cast<size_t>(y) * static_cast<size_t>(width);
        // const_cast only because EGifPutLine takes a non-const pointer.
        if (EGifPutLine(gif_, const_cast<GifPixelType*>(line), width) == GIF_ERROR)
            return fail(QStringLiteral("A frame couldn't be written"), gif_->Error);
    }
    return true;
}

bool GifFrameWriter::finish() {
    if (gif_ == nullptr) return fail(QStringLiteral("The GIF wasn't started"));
    int error = 0;
    const int rc = EGifCloseFile(gif_, &error);
    // gif_ is cleared whatever the result, so the destructor does not close the file again.
    gif_ = nullptr;
    if (rc == GIF_ERROR) return fail(QStringLiteral("The GIF couldn't be closed"), error);
    return true;
}
