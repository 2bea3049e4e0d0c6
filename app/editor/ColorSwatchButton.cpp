#include "app/editor/ColorSwatchButton.h"

#include <algorithm>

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
    QColor outline = palette().color(QPalette::Active, QPalette::WindowText);
    outline.setAlphaF(static_cast<float>(outlineOpacity_));
    double width = outlineWidth_;
    if (hasFocus()) {
        // Keyboard focus shows in the outline itself, which stays inside the swatch.
        outline = palette().color(QPalette::Active, QPalette::Highlight);
        width = std::max(width, 2.0);
    }
    // The circle shrinks by half the outline so that the whole stroke is inside the frame.
    const double diameter = std::min<double>(diameter_, frame_ - width);
    const QRectF circle((frame_ - diameter) / 2, (frame_ - diameter) / 2, diameter, diameter);
    painter.setBrush(color_);
    painter.setPen(QPen(outline, width));
    painter.drawEllipse(circle);
}
