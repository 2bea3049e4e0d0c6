#include "core/CaptureGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

Rect flipped(const Rect& r, double height) noexcept {
    const Rect s = r.standardized();
    return {s.minX(), height - s.maxY(), s.width, s.height};
}

/// floor(value) as an encoder dimension: even and at least 2. Any value that is not a
/// finite number of at least 3 (NaN from an infinite side times a zero scale, say) gives 2,
/// and huge values are clamped first so that the conversion to int is always defined.
int evenDimension(double value) noexcept {
    const double floored = std::floor(value);
    if (!std::isfinite(floored) || floored < 3) return 2;
    constexpr double largest = std::numeric_limits<int>::max();
    const int whole = static_cast<int>(std::min(floored, largest));
    return whole & ~1;
}

} // namespace

namespace CaptureGeometry {

Rect rect(Point a, Point b) noexcept {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

Rect pixelRect(const Rect& viewRect, Size viewSize, Size imagePixelSize) noexcept {
    if (!(viewSize.width > 0) || !(viewSize.height > 0)) return {0, 0, 0, 0};
    const double sx = imagePixelSize.width / viewSize.width;
    const double sy = imagePixelSize.height / viewSize.height;
    const Rect r = viewRect.standardized();
    const Rect raw{r.minX() * sx, (viewSize.height - r.maxY()) * sy, r.width * sx, r.height * sy};
    const Rect image{0, 0, imagePixelSize.width, imagePixelSize.height};
    return raw.integral().intersection(image);
}

Rect appKitRect(const Rect& cgGlobal, double primaryScreenHeight) noexcept {
    return flipped(cgGlobal, primaryScreenHeight);
}

Rect displayLocalTopLeftRect(const Rect& viewRect, double displayHeight) noexcept {
    return flipped(viewRect, displayHeight);
}

PixelSize videoPixelSize(Size s, int maxWidth, int maxHeight) noexcept {
    if (!(s.width > 0) || !(s.height > 0)) return {2, 2};
    double k = std::min(maxWidth / s.width, 1.0);
    k = std::min(maxHeight / s.height, k);
    return {evenDimension(s.width * k), evenDimension(s.height * k)};
}

} // namespace CaptureGeometry
