/*
 * Shows the countdown before a recording: a fixed square window centered on the recorded area,
 * holding one large white number. ChromeWindow::prepare reports whether a compositor blends
 * translucency, and paintEvent and resizeEvent both follow that answer: a semi-transparent rounded
 * square, or an opaque one with its corners cut away by a mask. showCount sets the number and
 * brings the window forward.
 */
#include "app/recording/CountdownPanel.h"

#include <cmath>

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "app/recording/ChromeWindow.h"
#include "app/services/Screen.h"

namespace {

QPainterPath roundedSquare(const QRectF& bounds) {
    QPainterPath path;
    path.addRoundedRect(bounds, CountdownPanel::cornerRadius, CountdownPanel::cornerRadius);
    return path;
}

} // namespace

CountdownPanel::CountdownPanel(const Rect& centeredOn, WindowSystem& windows, QWidget* parent) : QWidget(parent) {
    translucent_ = ChromeWindow::prepare(*this, windows, QStringLiteral("Recording countdown"),
                                         /*passesInputThrough=*/true);

    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setAccessibleName(QStringLiteral("Seconds until the recording starts"));
    QFont font = label_->font();
    font.setPixelSize(64);
    font.setBold(true);
    label_->setFont(font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    // 80 high, 20 above the bottom edge.
    label_->setGeometry(0, 20, int(side), 80);

    const Rect frame = frameCenteredOn(centeredOn);
    // The frame's minX with its maxY is the corner that Screen::qtPoint turns into Qt's top-left.
    const QPointF topLeft = Screen::qtPoint({frame.minX(), frame.maxY()});
    setFixedSize(int(side), int(side));
    move(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
}

Rect CountdownPanel::frameCenteredOn(const Rect& rect) {
    // A rect smaller than side still gets a full square around its midpoint.
    return {rect.midX() - side / 2, rect.midY() - side / 2, side, side};
}

void CountdownPanel::showCount(int n) {
    label_->setText(QString::number(n));
    // Once the panel is visible, show does nothing, so later counts only change the text and raise
    // it.
    show();
    raise();
}

void CountdownPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, translucent_);
    // A dark heads-up square, see-through where a compositor blends it.
    painter.fillPath(roundedSquare(QRectF(rect())), translucent_ ? QColor(28, 28, 30, 200) : QColor(40, 40, 42));
}

void CountdownPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (translucent_) {
        // A compositor blends the corners, so any mask set earlier is dropped.
        clearMask();
        return;
    }
    // Without a compositor the corners outside the rounded square would show black: cut them.
    setMask(QRegion(roundedSquare(QRectF(rect())).toFillPolygon().toPolygon()));
}
