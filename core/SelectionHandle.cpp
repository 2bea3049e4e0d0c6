/*
 * Spells out each handle's case name and where it sits on a rectangle. The handles array sets the
 * order that allCases and fromRawValue walk.
 */
#include "core/SelectionHandle.h"

#include <array>

namespace {

// This array repeats the enum's declaration order, which the header makes the hit-testing order.
// Both must change together.
constexpr std::array<SelectionHandle, 8> handles = {
    SelectionHandle::bottomLeft, SelectionHandle::bottom, SelectionHandle::bottomRight, SelectionHandle::right,
    SelectionHandle::topRight,   SelectionHandle::top,    SelectionHandle::topLeft,     SelectionHandle::left,
};

} // namespace

std::optional<SelectionHandle> SelectionHandle::fromRawValue(std::string_view raw) noexcept {
    for (SelectionHandle handle : handles) {
        if (handle.rawValue() == raw) return handle;
    }
    return std::nullopt;
}

std::span<const SelectionHandle> SelectionHandle::allCases() noexcept { return handles; }

std::string_view SelectionHandle::rawValue() const noexcept {
    switch (value_) {
    case bottomLeft:
        return "bottomLeft";
    case bottom:
        return "bottom";
    case bottomRight:
        return "bottomRight";
    case right:
        return "right";
    case topRight:
        return "topRight";
    case top:
        return "top";
    case topLeft:
        return "topLeft";
    case left:
        return "left";
    }
    // Reached only if value_ holds none of the eight enumerators; the name is then empty.
    return {};
}

// Edge handles use the middle of their edge. For r = (10, 20, 40, 30), top lies at (30, 50), and
// with y up, bottom is at minY 20.
Point SelectionHandle::point(const Rect& r) const noexcept {
    switch (value_) {
    case bottomLeft:
        return {r.minX(), r.minY()};
    case bottom:
        return {r.midX(), r.minY()};
    case bottomRight:
        return {r.maxX(), r.minY()};
    case right:
        return {r.maxX(), r.midY()};
    case topRight:
        return {r.maxX(), r.maxY()};
    case top:
        return {r.midX(), r.maxY()};
    case topLeft:
        return {r.minX(), r.maxY()};
    case left:
        return {r.minX(), r.midY()};
    }
    // Outside the enumerators, the bottom-left corner is used.
    return {r.minX(), r.minY()};
}
