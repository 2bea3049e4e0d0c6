/*
 * Copies, black fills, premultiplied blending and aspect-preserving fitting for 32-bit BGRX
 * pictures. FrameScaler::fit asks fittedRect where the picture goes and blackens the bars around
 * that place. It then copies the picture there when the sizes match to within a pixel, and
 * otherwise scales it with libswscale. The scaling context is the scaler's only state and is
 * reused across calls.
 */
#include "platform/FramePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

// No bounds checks: both rectangles must lie inside their pictures. Rows go one at a time because
// the two strides may differ.
void copyPixels(const uint8_t* src, std::ptrdiff_t srcStride, QPoint from, uint8_t* dst, std::ptrdiff_t dstStride,
                QPoint to, QSize size) {
    if (size.isEmpty()) return;
    const auto rowBytes = static_cast<std::size_t>(size.width()) * 4;
    for (int y = 0; y < size.height(); ++y) {
        std::memcpy(dst + (to.y() + y) * dstStride + to.x() * 4, src + (from.y() + y) * srcStride + from.x() * 4,
                    rowBytes);
    }
}

void fillBlack(uint8_t* dst, std::ptrdiff_t dstStride, const QRect& rect) {
    if (rect.isEmpty()) return;
    const auto rowBytes = static_cast<std::size_t>(rect.width()) * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y) std::memset(dst + y * dstStride + rect.x() * 4, 0, rowBytes);
}

void blendPremultiplied(const uint32_t* src, std::ptrdiff_t srcStride, QSize srcSize, uint8_t* dst,
                        std::ptrdiff_t dstStride, QSize dstSize, QPoint at) {
    // Walking only the overlap clips a source that hangs off an edge; a source wholly outside
    // gives an empty overlap and no work.
    const QRect visible = QRect(at, srcSize).intersected(QRect(QPoint(0, 0), dstSize));
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        const uint32_t* in = src + (y - at.y()) * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = visible.left(); x <= visible.right(); ++x) {
            const uint32_t pixel = in[x - at.x()];
            const uint32_t alpha = pixel >> 24;
            if (alpha == 0 && (pixel & 0xffffff) == 0) continue;
            uint8_t* o = out + x * 4;
            const uint32_t keep = 255 - alpha;
            // Channel c sits at bits 8c of the ARGB word (B, G, R for c = 0, 1, 2), matching the
            // destination's byte order; the fourth byte is left alone.
            for (int c = 0; c < 3; ++c) {
                const uint32_t s = (pixel >> (8 * c)) & 0xff;
                // Premultiplied over, rounded: alpha 128, source 100 and destination 200 give (200
                // x 127 + 127) / 255 = 100, so 200.
                const uint32_t value = s + (o[c] * keep + 127) / 255;
                o[c] = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
            }
        }
    }
}

QRect fittedRect(QSize content, QSize frame) {
    if (content.isEmpty() || frame.isEmpty()) return {};
    const int dw = content.width() - frame.width();
    const int dh = content.height() - frame.height();
    // 1921 x 1081 into 1920 x 1080 takes the whole frame; a picture one pixel smaller is scaled
    // instead.
    if (dw >= 0 && dw <= 1 && dh >= 0 && dh <= 1) return {QPoint(0, 0), frame};
    const double scale = std::min(double(frame.width()) / content.width(), double(frame.height()) / content.height());
    const int w = std::clamp(static_cast<int>(std::lround(content.width() * scale)), 1, frame.width());
    const int h = std::clamp(static_cast<int>(std::lround(content.height() * scale)), 1, frame.height());
    // 1000 x 1000 into 1920 x 1080: scale 1.08, a 1080 x 1080 place at (420, 0).
    return {(frame.width() - w) / 2, (frame.height() - h) / 2, w, h};
}

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

bool FrameScaler::fit(const uint8_t* src, std::ptrdiff_t srcStride, QSize srcSize, uint8_t* dst,
                      std::ptrdiff_t dstStride, QSize dstSize) {
    const QRect place = fittedRect(srcSize, dstSize);
    if (place.isEmpty()) {
        // An empty source or frame leaves nothing to place, so the frame is all black.
        fillBlack(dst, dstStride, QRect(QPoint(0, 0), dstSize));
        return false;
    }
    // Bars first: above, below, left and right of the picture.
    fillBlack(dst, dstStride, QRect(0, 0, dstSize.width(), place.top()));
    fillBlack(dst, dstStride, QRect(0, place.bottom() + 1, dstSize.width(), dstSize.height() - place.bottom() - 1));
    fillBlack(dst, dstStride, QRect(0, place.top(), place.left(), place.height()));
    fillBlack(dst, dstStride,
              QRect(place.right() + 1, place.top(), dstSize.width() - place.right() - 1, place.height()));

    const QSize extra = srcSize - place.size();
    // This also catches an unscaled letterbox: 1000 x 1000 into 1000 x 1500 gets a 1000 x 1000
    // place. Copying only the place's size cuts off a spare right column or bottom row.
    if (extra.width() >= 0 && extra.width() <= 1 && extra.height() >= 0 && extra.height() <= 1) {
        // The same size, or a pixel more on a side: cut, not scaled.
        copyPixels(src, srcStride, QPoint(0, 0), dst, dstStride, place.topLeft(), place.size());
        return true;
    }
    // The cached context is reused while sizes and formats stay the same.
    context_ = sws_getCachedContext(context_, srcSize.width(), srcSize.height(), AV_PIX_FMT_BGR0, place.width(),
                                    place.height(), AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context_) {
        fillBlack(dst, dstStride, place);
        return false;
    }
    const uint8_t* const srcPlanes[4] = {src, nullptr, nullptr, nullptr};
    const int srcStrides[4] = {static_cast<int>(srcStride), 0, 0, 0};
    // Scaling writes straight into the frame at the place's corner, and the frame's stride steps
    // over the bars.
    uint8_t* const dstPlanes[4] = {dst + place.y() * dstStride + place.x() * 4, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {static_cast<int>(dstStride), 0, 0, 0};
    sws_scale(context_, srcPlanes, srcStrides, 0, srcSize.height(), dstPlanes, dstStrides);
    return true;
}
