#include "app/recording/RecordingBorderWindow.h"

#include <QBitmap>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include "app/recording/ChromeWindow.h"
#include "app/services/Screen.h"

namespace {

const QColor borderRed(255, 59, 48);

// The dashed rectangle: the window's bounds inset by half the line width, so that the line runs
// from the window's edge to lineWidth inside it.
void strokeBorder(QPainter& painter, const QRect& bounds, const QColor& color) {
    QPen pen(color, RecordingBorderWindow::lineWidth);
    pen.setDashPattern({RecordingBorderWindow::dash / RecordingBorderWindow::lineWidth,
                        RecordingBorderWindow::gap / RecordingBorderWindow::lineWidth});
    pen.setDashOffset(0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = RecordingBorderWindow::lineWidth / 2;
    painter.drawRect(QRectF(bounds).adjusted(inset, inset, -inset, -inset));
}

} // namespace

RecordingBorderWindow::RecordingBorderWindow(const Rect& area, WindowSystem& windows, QWidget* parent)
    : QWidget(parent) {
    translucent_ = ChromeWindow::prepare(*this, windows, QStringLiteral("Recorded area"), /*passesInputThrough=*/true);
    const Rect frame = frameAround(area);
    const QPointF topLeft = Screen::qtPoint({frame.minX(), frame.maxY()});
    // Rounded outwards, so the window never reaches into an area with fractional edges.
    setGeometry(QRectF(topLeft, QSizeF(frame.width, frame.height)).toAlignedRect());
}

Rect RecordingBorderWindow::frameAround(const Rect& area) { return area.grownBy(margin); }

void RecordingBorderWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!translucent_) {
        // The mask is the dashes themselves: fill what it lets through.
        painter.fillRect(rect(), borderRed);
        return;
    }
    // Unsmoothed, as the mask is: the same whole-pixel dashes with a compositor or without.
    strokeBorder(painter, rect(), borderRed);
}

void RecordingBorderWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (translucent_) {
        clearMask();
        return;
    }
    // Without a compositor everything but the dashes would show black: the window's shape is the
    // dashes, drawn once into a bitmap without smoothing.
    QBitmap dashes(size());
    dashes.fill(Qt::color0);
    {
        QPainter painter(&dashes);
        strokeBorder(painter, dashes.rect(), Qt::color1);
    }
    setMask(dashes);
}
