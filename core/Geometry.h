#pragma once

#include <span>

// Plain double-precision geometry shared by the capture, overlay and editor code.
//
// Rect follows the rectangle rules the rest of the program was written against:
// - the edge accessors (minX ... maxY) and every operation work on the standardized
//   rectangle, so a negative width or height simply means the origin is the other corner;
// - the null rectangle (infinite origin, zero size) is the result of an intersection that
//   leaves nothing; callers test width and height, which are then 0;
// - containment is half-open: the right and top edges are outside.
// Not-a-number values never cause undefined behaviour: they propagate as NaN through plain
// arithmetic, make contains() false and isEmpty() true, and turn an intersection into null.

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Vector {
    double dx = 0;
    double dy = 0;

    friend bool operator==(const Vector&, const Vector&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;

    /// The rectangle with an infinite origin and zero size: "no area at all".
    static Rect null() noexcept;

    /// Same area with non-negative width and height. The null rectangle stays null.
    Rect standardized() const noexcept;

    double minX() const noexcept;
    double midX() const noexcept;
    double maxX() const noexcept;
    double minY() const noexcept;
    double midY() const noexcept;
    double maxY() const noexcept;

    /// True for the null rectangle (either origin coordinate is +infinity).
    bool isNull() const noexcept;
    /// True if the rectangle is null, has a zero width or height, or holds a NaN.
    bool isEmpty() const noexcept;

    /// Standardized and moved by (dx, dy); the null rectangle stays null.
    Rect offsetBy(double dx, double dy) const noexcept;
    /// The smallest rectangle with whole-number edges that contains this one;
    /// the null rectangle stays null.
    Rect integral() const noexcept;
    /// The common area of both rectangles, or null if they share no area (disjoint, only
    /// touching along an edge, either of them empty, or a NaN in either).
    Rect intersection(const Rect& other) const noexcept;
    /// The smallest rectangle containing both; a null operand is ignored.
    Rect unite(const Rect& other) const noexcept;
    /// Half-open containment: minX <= x < maxX and minY <= y < maxY.
    bool contains(Point p) const noexcept;
    /// Standardized and grown by margin on every side; the null rectangle stays null.
    Rect grownBy(double margin) const noexcept;

    /// The smallest rectangle containing every point; null for no points.
    static Rect bounding(std::span<const Point> points) noexcept;
};
