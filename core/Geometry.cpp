/*
 * Implements the rectangle arithmetic declared in the header. Most operations standardize first,
 * so edges come from a non-negative width and height, then combine edges with min and max and
 * rebuild an origin-and-size rectangle. Operations that must keep the null rectangle test for it
 * before standardizing, and intersection refuses NaN edges before it compares anything.
 */
#include "core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// True if any stored field is NaN; infinities alone do not count.
bool hasNaN(const Rect& r) noexcept {
    return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height);
}

/// Also catches the far edges of an unbounded rectangle, where -inf + inf gives NaN.
bool hasNaNEdge(const Rect& r) noexcept { return hasNaN(r) || std::isnan(r.x + r.width) || std::isnan(r.y + r.height); }

} // namespace

Rect Rect::null() noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return {infinity, infinity, 0, 0};
}

// A negative extent moves the origin to the opposite corner: {10, 0, -4, 2} becomes {6, 0, 4, 2}.
// The null rectangle has zero size, so it passes through unchanged.
Rect Rect::standardized() const noexcept {
    Rect r = *this;
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

double Rect::minX() const noexcept { return standardized().x; }
double Rect::midX() const noexcept {
    const Rect r = standardized();
    return r.x + r.width / 2;
}
double Rect::maxX() const noexcept {
    const Rect r = standardized();
    return r.x + r.width;
}
double Rect::minY() const noexcept { return standardized().y; }
double Rect::midY() const noexcept {
    const Rect r = standardized();
    return r.y + r.height / 2;
}
double Rect::maxY() const noexcept {
    const Rect r = standardized();
    return r.y + r.height;
}

// Only +infinity counts, so an origin of -infinity is an ordinary unbounded rectangle.
bool Rect::isNull() const noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return x == infinity || y == infinity;
}

bool Rect::isEmpty() const noexcept { return isNull() || hasNaN(*this) || width == 0 || height == 0; }

Rect Rect::offsetBy(double dx, double dy) const noexcept {
    if (isNull()) return *this;
    Rect r = standardized();
    r.x += dx;
    r.y += dy;
    return r;
}

// The near edges are floored and the far edges ceiled, then the size is rebuilt: {0.5, 1.2, 2, 1}
// gives {0, 1, 3, 2}.
Rect Rect::integral() const noexcept {
    if (isNull()) return *this;
    const Rect r = standardized();
    const double left = std::floor(r.x);
    const double bottom = std::floor(r.y);
    return {left, bottom, std::ceil(r.x + r.width) - left, std::ceil(r.y + r.height) - bottom};
}

Rect Rect::intersection(const Rect& other) const noexcept {
    // std::min and std::max are not symmetric in a NaN, so NaN edges are refused up front.
    if (isNull() || other.isNull() || hasNaNEdge(*this) || hasNaNEdge(other)) return null();
    const Rect a = standardized();
    const Rect b = other.standardized();
    const double left = std::max(a.minX(), b.minX());
    const double right = std::min(a.maxX(), b.maxX());
    const double bottom = std::max(a.minY(), b.minY());
    const double top = std::min(a.maxY(), b.maxY());
    // Edges that only touch give left == right and so null, as does a zero-size operand; {0, 0, 4,
    // 4} with {2, 2, 4, 4} gives {2, 2, 2, 2}.
    if (!(left < right) || !(bottom < top)) return null();
    return {left, bottom, right - left, top - bottom};
}

Rect Rect::unite(const Rect& other) const noexcept {
    // A null operand contributes nothing and the other is returned standardized, so two nulls give
    // null.
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    const double left = std::min(minX(), other.minX());
    const double bottom = std::min(minY(), other.minY());
    const double right = std::max(maxX(), other.maxX());
    const double top = std::max(maxY(), other.maxY());
    return {left, bottom, right - left, top - bottom};
}

// A NaN coordinate fails every comparison and so is outside.
bool Rect::contains(Point p) const noexcept {
    if (isNull()) return false;
    return minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY();
}

Rect Rect::grownBy(double margin) const noexcept {
    if (isNull()) return *this;
    const Rect r = standardized();
    return {r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin};
}

// All four edges are seeded from the first point, so no infinity sentinel is needed; a single
// point gives a zero-size rectangle that is empty but not null.
Rect Rect::bounding(std::span<const Point> points) noexcept {
    if (points.empty()) return null();
    double left = points.front().x, right = left, bottom = points.front().y, top = bottom;
    for (const Point& p : points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        bottom = std::min(bottom, p.y);
        top = std::max(top, p.y);
    }
    return {left, bottom, right - left, top - bottom};
}
