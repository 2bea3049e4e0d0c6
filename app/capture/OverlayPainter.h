#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include "app/capture/OverlayGeometry.h"

// Paints one overlay: the frozen snapshot and a scene over it, limited to the region that needs
// it (the snapshot is only copied where the region asks, so a small change costs a small copy).
namespace OverlayPainter {

struct Look {
    QColor accent;
    QColor red;
    QFont labelFont;  // the size label: 11, medium, monospaced digits
    QFont buttonFont; // the Start Recording button: 13, semibold
};

// The look of this program: the palette's accent, the fixed red, the system font.
Look defaultLook();

// The size of a text in a font, for OverlayGeometry::scene.
Size textSize(const QFont& font, const QString& text);

// region is in widget coordinates; viewSize in points.
void paint(QPainter& painter, const OverlayGeometry::Scene& scene, const QImage& snapshot, const QRegion& region,
           Size viewSize, const Look& look);

} // namespace OverlayPainter
