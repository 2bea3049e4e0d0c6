#pragma once

// How failed expectations show the geometry types: (x, y) and (x, y, width, height).

#include <ostream>

#include "core/Geometry.h"

inline std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "(" << p.x << ", " << p.y << ")"; }

inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
