/*
 * Converts between image pixels, the canvas's bottom-left-origin view and the widget's y-down
 * coordinates. The constructor fixes the scale and offset once, and every conversion reads them.
 */
#include "app/editor/CanvasMapping.h"

#include <algorithm>

CanvasMapping::CanvasMapping(const Rect& crop_, Size viewSize_, double pixelScale) : crop(crop_), viewSize(viewSize_) {
    // With an empty crop or view the scale stays 1. Example: crop 2000 × 1000, view 832 × 632 and
    // pixelScale 2 give min(0.5, 0.4, 0.6) = 0.4.
    if (crop.width > 0 && crop.height > 0 && viewSize.width > 0 && viewSize.height > 0)
        scale = std::max(
            0.01, std::min({1 / pixelScale, (viewSize.width - 32) / crop.width, (viewSize.height - 32) / crop.height}));
    // Centres the scaled crop; with the numbers above, (832 − 800) / 2 = 16 and (632 − 400) / 2 =
    // 116.
    offset = {(viewSize.width - crop.width * scale) / 2, (viewSize.height - crop.height * scale) / 2};
}

Point CanvasMapping::imagePoint(Point view) const {
    return {crop.minX() + (view.x - offset.dx) / scale, crop.minY() + (view.y - offset.dy) / scale};
}

Rect CanvasMapping::viewRect(const Rect& r) const {
    return {(r.minX() - crop.minX()) * scale + offset.dx, (r.minY() - crop.minY()) * scale + offset.dy,
            r.standardized().width * scale, r.standardized().height * scale};
}

QRectF CanvasMapping::toWidget(const Rect& view) const {
    const Rect r = view.standardized();
    return {r.x, viewSize.height - r.y - r.height, r.width, r.height};
}

QTransform CanvasMapping::viewToWidget() const { return QTransform(1, 0, 0, -1, 0, viewSize.height); }

QTransform CanvasMapping::imageToWidget() const {
    QTransform transform;
    transform.translate(-crop.minX(), -crop.minY());
    // In a QTransform product the left factor applies first: move the crop to the origin, scale,
    // offset, then flip y into widget coordinates.
    return transform * QTransform::fromScale(scale, scale) * QTransform::fromTranslate(offset.dx, offset.dy) *
           viewToWidget();
}
