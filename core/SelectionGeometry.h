#pragma once

#include "core/Geometry.h"
#include "core/SelectionHandle.h"

#include <optional>

/// Arithmetic of the adjustable selection rectangle in overlay view space (points, y up).
namespace SelectionGeometry {

/// The first handle, in SelectionHandle order, whose point lies within `radius` of p on both
/// axes (a square of side 2 * radius, edges included); nothing if none does.
std::optional<SelectionHandle> handle(Point p, const Rect& r, double radius) noexcept;

/// r with the edges that `h` moves taken to p and the others left in place. The result is
/// normalised: dragging across the opposite edge flips the rectangle. No minimum size.
Rect resize(const Rect& r, SelectionHandle h, Point p) noexcept;

/// r moved by v and pushed back inside bounds, keeping its size. A rectangle larger than
/// bounds ends up with its right (top) edge on the boundary's right (top) edge.
Rect move(const Rect& r, Vector v, const Rect& bounds) noexcept;

/// Where a button of size s goes for a selection: right-aligned below it, else above it,
/// else inside it at the bottom; always `spacing` away from the left and right boundaries.
Rect buttonRect(Size s, const Rect& selection, const Rect& bounds, double spacing) noexcept;

} // namespace SelectionGeometry
