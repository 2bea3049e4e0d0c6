#pragma once

#include <QPointF>
#include <QRectF>
#include <QTransform>

#include "core/Geometry.h"

// How the editor canvas shows the crop: the view-to-image mapping. The crop is
// fitted into the view with a 16-point margin on every side, centred, never
// shown larger than its natural point size, and never smaller than 1/100.
//
// View space is the canvas's points with the origin at its bottom-left corner
// and y up, like image space; the widget's own coordinates (y down) are turned
// into it only by fromWidget/toWidget, so the formulas below hold unchanged.
struct CanvasMapping {
    Rect crop;        ///< image space
    Size viewSize;    ///< points
    double scale = 1; ///< view points per image pixel
    Vector offset;    ///< where the crop's bottom-left corner is in the view

    CanvasMapping(const Rect& crop, Size viewSize, double pixelScale);

    Point imagePoint(Point view) const;
    Rect viewRect(const Rect& imageRect) const;

    // Widget coordinates (y down from the top edge) to view space and back.
    Point fromWidget(QPointF widget) const { return {widget.x(), viewSize.height - widget.y()}; }
    QPointF toWidget(Point view) const { return {view.x, viewSize.height - view.y}; }
    QRectF toWidget(const Rect& view) const;

    // Painter transforms for widget painting: view space, and image space.
    QTransform viewToWidget() const;
    QTransform imageToWidget() const;
};
