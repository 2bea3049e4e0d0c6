#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QRect>
#include <QSize>
#include <QSizeF>

#include "core/CaptureGeometry.h"
#include "core/Geometry.h"

// The pure part of reading a PipeWire video stream into recording frames: where the pixels of a
// buffer are, which part of the stream an area recording keeps, and the copy into the frames'
// byte order (B, G, R, X). No PipeWire here. Called on the stream's thread.

/// The byte order of a stream's 32-bit pixels. The fourth byte (X or alpha) is never looked at.
enum class StreamPixelOrder {
    bgrx, ///< BGRx and BGRA: the frames' own order
    rgbx, ///< RGBx and RGBA: red and blue trade places
};

/// One picture of the stream as a buffer holds it.
struct StreamPicture {
    const uint8_t* data = nullptr; ///< the first pixel of the first row
    std::ptrdiff_t stride = 0;     ///< bytes from one row to the next
    QSize size;
    StreamPixelOrder order = StreamPixelOrder::bgrx;
};

/// The picture a buffer of `maxSize` bytes holds at `offset` with rows `stride` bytes apart
/// (0: packed), or nothing when its rows would run past the end or overlap. Never reads the
/// buffer.
std::optional<StreamPicture> pictureInBuffer(const uint8_t* buffer, std::size_t maxSize, std::size_t offset,
                                             std::ptrdiff_t stride, QSize size, StreamPixelOrder order);

/// Copies `rect` of the picture to the top-left corner of a BGRX picture (rows dstStride
/// bytes apart). rect must lie inside the picture.
void copyToBgrx(const StreamPicture& picture, const QRect& rect, uint8_t* dst, std::ptrdiff_t dstStride);

/// The part of a monitor's stream to record: the whole picture without an area; else the area
/// (points from the monitor's top-left corner, y down) in the stream's pixels, by the ratio of
/// the stream's pixel size to the monitor's logical size (the stream's own size where that is
/// unknown), in whole pixels rounded outwards and cut to the picture. Empty when the area lies
/// outside the monitor.
QRect streamCropRect(const std::optional<Rect>& area, QSize streamPixels, QSizeF logicalSize);

/// The size of every frame of a stream whose first picture is streamPixels: outputSize where
/// the recording set one; else the recorded part of the picture (streamCropRect), scaled down
/// to fit the largest frames (FrameSource::maxFrameWidth x maxFrameHeight) with even sides, as
/// the movie's encoder takes them. Empty when the area lies outside the picture.
QSize streamFrameSize(PixelSize outputSize, const std::optional<Rect>& area, QSize streamPixels, QSizeF logicalSize);
