/*
 * Finds a stream picture inside a mapped buffer, copies parts of it as BGRx, and works out which
 * stream pixels an area covers and what frame size follows. pictureInBuffer checks the bounds once
 * so that copyToBgrx can copy without checks; streamCropRect maps an area in points to pixels, and
 * streamFrameSize uses it when no output size is given.
 */
#include "platform/pipewire/StreamPixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CaptureGeometry.h"
#include "platform/FrameSource.h"

std::optional<StreamPicture> pictureInBuffer(const uint8_t* buffer, std::size_t maxSize, std::size_t offset,
                                             std::ptrdiff_t stride, QSize size, StreamPixelOrder order) {
    if (!buffer || size.isEmpty()) return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(size.width()) * 4;
    // A stride of 0 means tightly packed rows.
    if (stride == 0) stride = static_cast<std::ptrdiff_t>(rowBytes);
    if (stride < 0 || static_cast<std::size_t>(stride) < rowBytes) return std::nullopt;
    const auto rows = static_cast<std::size_t>(size.height());
    const auto step = static_cast<std::size_t>(stride);
    // (rows - 1) * stride + rowBytes bytes from offset, without overflowing on the way.
    if (offset > maxSize) return std::nullopt;
    const std::size_t room = maxSize - offset;
    // Requires (rows-1)*stride + rowBytes to fit in room, tested by division: 1920x1080 at stride
    // 7680 needs 1079*7680+7680 = 8,294,400 bytes.
    if (rows - 1 > (room - std::min(room, rowBytes)) / step || room < rowBytes) return std::nullopt;
    return StreamPicture{buffer + offset, stride, size, order};
}

void copyToBgrx(const StreamPicture& picture, const QRect& rect, uint8_t* dst, std::ptrdiff_t dstStride) {
    const auto rowBytes = static_cast<std::size_t>(rect.width()) * 4;
    // rect must lie within the picture, because no row or column is checked here.
    const uint8_t* src = picture.data + rect.y() * picture.stride + std::ptrdiff_t{rect.x()} * 4;
    for (int row = 0; row < rect.height(); ++row, src += picture.stride, dst += dstStride) {
        // BGRx and BGRA rows are copied as they are; the RGB orders swap bytes 0 and 2.
        if (picture.order == StreamPixelOrder::bgrx) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        for (int x = 0; x < rect.width(); ++x) {
            const uint8_t* s = src + std::ptrdiff_t{x} * 4;
            uint8_t* d = dst + std::ptrdiff_t{x} * 4;
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
}

QRect streamCropRect(const std::optional<Rect>& area, QSize streamPixels, QSizeF logicalSize) {
    const QRect whole(QPoint(0, 0), streamPixels);
    if (!area) return whole;
    // The scale is pixels per point on each axis: a 1440-point-wide monitor streamed at 2880
    // pixels gives 2.0. An unknown logical size counts as 1.
    const double sx = logicalSize.width() > 0 ? streamPixels.width() / logicalSize.width() : 1.0;
    const double sy = logicalSize.height() > 0 ? streamPixels.height() / logicalSize.height() : 1.0;
    const Rect a = area->standardized();
    // Whole pixels, rounded outwards (a point covers part of a pixel at fractional scales).
    const auto low = [](double v) { return static_cast<int>(std::floor(v + 1e-6)); };
    const auto high = [](double v) { return static_cast<int>(std::ceil(v - 1e-6)); };
    const QRect pixels(QPoint(low(a.minX() * sx), low(a.minY() * sy)),
                       QPoint(high(a.maxX() * sx) - 1, high(a.maxY() * sy) - 1));
    // The part outside the stream is cut off, and an area wholly outside gives an empty rect.
    return pixels.intersected(whole);
}

QSize streamFrameSize(PixelSize outputSize, const std::optional<Rect>& area, QSize streamPixels, QSizeF logicalSize) {
    // An explicit output size wins; otherwise the kept pixels are fitted within the maximum frame
    // size.
    if (outputSize.width > 0 && outputSize.height > 0) return {outputSize.width, outputSize.height};
    const QRect kept = streamCropRect(area, streamPixels, logicalSize);
    if (kept.isEmpty()) return {};
    const PixelSize fitted = CaptureGeometry::videoPixelSize(Size{double(kept.width()), double(kept.height())},
                                                             FrameSource::maxFrameWidth, FrameSource::maxFrameHeight);
    return {fitted.width, fitted.height};
}
