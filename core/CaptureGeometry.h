#pragma once

#include "core/Geometry.h"

/// A frame size in whole pixels.
struct PixelSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

/// Conversions between the coordinate spaces of the capture flow:
/// - overlay view space: points, origin at the bottom-left of one screen, y up;
/// - snapshot pixels: origin at the top-left of the image, y down;
/// - global screen space with y up from the bottom of the primary screen, and global
///   display space with y down from the top of the primary display.
namespace CaptureGeometry {

/// The rectangle spanned by two opposite corners, in either order.
Rect rect(Point a, Point b) noexcept;

/// viewRect (overlay view space) in the pixels of a snapshot of imagePixelSize taken of a
/// view of viewSize: flipped, scaled, rounded outwards to whole pixels and clipped to the
/// image. Null (zero-sized) when nothing of the image is left; the zero rectangle when the
/// view size is not positive.
Rect pixelRect(const Rect& viewRect, Size viewSize, Size imagePixelSize) noexcept;

/// Converts between the two global spaces (the flip is its own inverse).
Rect appKitRect(const Rect& cgGlobal, double primaryScreenHeight) noexcept;

/// A rectangle in one screen's overlay view space measured from that display's top-left
/// corner instead, as the recorder wants it.
Rect displayLocalTopLeftRect(const Rect& viewRect, double displayHeight) noexcept;

/// The frame size of a video of content of pixel size s: scaled down uniformly (never up) to
/// fit maxWidth x maxHeight, each side then made even and at least 2.
PixelSize videoPixelSize(Size s, int maxWidth, int maxHeight) noexcept;

} // namespace CaptureGeometry
