#include "app/editor/ColorSwatchButton.h"

#include <QPainter>

ColorSwatchButton::ColorSwatchButton(double diameter, int frame, const QString& helpText, QWidget* parent)
    : QAbstractButton(parent), diameter_(diameter), frame_(frame) {
    setFixedSize(frame, frame);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(helpText);
    setAccessibleName(helpText);
    setCursor(Qt::ArrowCursor);
}

void ColorSwatchButton::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void ColorSwatchButton::setOutline(double width, double opacity) {
    outlineWidth_ = width;
    outlineOpacity_ = opacity;
    update();
}

void ColorSwatchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((frame_ - diameter_) / 2, (frame_ - diameter_) / 2, diameter_, diameter_);
    QColor outline = palette().color(QPalette::Active, QPalette::WindowText);
    outline.setAlphaF(static_cast<float>(outlineOpacity_));
    painter.setBrush(color_);
    painter.setPen(QPen(outline, outlineWidth_));
    // The outline is centred on the circle's edge, as a stroked shape is.
    painter.drawEllipse(circle);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1.5));
        painter.drawEllipse(circle.adjusted(-2.5, -2.5, 2.5, 2.5));
    }
}
