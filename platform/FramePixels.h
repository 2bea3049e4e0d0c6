#pragma once

#include <cstddef>
#include <cstdint>

#include <QRect>

struct SwsContext;

// Pixel work on 32-bit BGRX frames (byte order B, G, R, X; the fourth byte is not looked at) for
// the recording frame sources (X11, PipeWire). Pure functions and one scaler; no display server.
// Capture thread.

/// Copies the w x h pixels at (sx, sy) of one 32-bit picture to (dx, dy) of another.
void copyPixels(const uint8_t* src, std::ptrdiff_t srcStride, QPoint from, uint8_t* dst, std::ptrdiff_t dstStride,
                QPoint to, QSize size);

/// Fills a rectangle of a 32-bit picture with black.
void fillBlack(uint8_t* dst, std::ptrdiff_t dstStride, const QRect& rect);

/// Lays premultiplied ARGB pixels (a cursor, a translucent window) over a BGRX picture of
/// dstSize with their top-left corner at `at`; what falls outside the picture is left out.
void blendPremultiplied(const uint32_t* src, std::ptrdiff_t srcStride, QSize srcSize, uint8_t* dst,
                        std::ptrdiff_t dstStride, QSize dstSize, QPoint at);

/// Where a picture of size `content` goes in a frame of size `frame`: scaled to fit, keeping its
/// aspect ratio, centred; the whole frame where they differ by at most a pixel a side (such a
/// picture is cut, not scaled).
QRect fittedRect(QSize content, QSize frame);

/// Fits one BGRX picture into a frame of another size: scaled (bilinear, libswscale) to
/// fittedRect, black bars around it. Keeps its scaling context between calls of the same sizes.
class FrameScaler {
public:
    FrameScaler() = default;
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    /// False when the scaler cannot be set up for these sizes (the frame is then black).
    bool fit(const uint8_t* src, std::ptrdiff_t srcStride, QSize srcSize, uint8_t* dst, std::ptrdiff_t dstStride,
             QSize dstSize);

private:
    SwsContext* context_ = nullptr;
};
