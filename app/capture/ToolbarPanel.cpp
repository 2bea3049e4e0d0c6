#include "app/capture/ToolbarPanel.h"

#include <cmath>

#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include "platform/WindowSystem.h"

ToolbarPanel::ToolbarPanel(ToolbarModel& model, WindowSystem& windowSystem)
    // No window manager decorates, focuses, lists or moves it; stacked by the order of showing,
    // after the overlays.
    : QWidget(nullptr, windowSystem.aboveAllFlags(WindowSystem::AboveAll::toolbarPanel)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt shows tool tips only in the active window, and this one never becomes active: the
    // overlay under it keeps the keyboard.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Capture toolbar"));
    setAccessibleName(QStringLiteral("Capture toolbar"));
    // A compositing manager blends the bar's rounded, translucent edge; without one the panel is
    // cut to the bar's shape instead (see resizeEvent).
    translucent_ = windowSystem.compositingManagerRunning();
    setAttribute(Qt::WA_TranslucentBackground);

    view_ = new CaptureToolbarView(model);
    view_->setTranslucent(translucent_);
    host_ = new FirstMouseHostingView(view_, this);
    fitToContent();
}

void ToolbarPanel::setModel(ToolbarModel& model) {
    view_->setModel(model);
    fitToContent();
}

QImage ToolbarPanel::picture() {
    const qreal ratio = devicePixelRatio();
    QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // Only what the window shows (its shape), at the place it has in the window: rendering puts
    // the top-left corner of the area it draws at the offset given. The panel itself paints
    // nothing (translucent background): only its children draw.
    const QRegion shown = mask().isEmpty() ? QRegion(rect()) : mask() & rect();
    render(&image, shown.boundingRect().topLeft(), shown, QWidget::DrawChildren);
    return image;
}

Point ToolbarPanel::placementOrigin(const Rect& screenFrame, Size panelSize) {
    return {screenFrame.midX() - panelSize.width * 0.5, screenFrame.maxY() - panelSize.height - topOffset};
}

void ToolbarPanel::placeOn(const Screen& screen) {
    placedScreen_ = screen;
    placedOnToolkitScreen_ = !screen.qscreen.isNull();
    if (screen.qscreen) setScreen(screen.qscreen);
    moveTo(screen);
}

std::optional<Screen> ToolbarPanel::placedScreen() const {
    // A screen that came from the toolkit is gone once the toolkit has dropped it.
    if (placedScreen_ && placedOnToolkitScreen_ && placedScreen_->qscreen.isNull()) return std::nullopt;
    return placedScreen_;
}

void ToolbarPanel::refit() {
    // The context object makes the timer drop the call if the panel is deleted first.
    QTimer::singleShot(0, this, [this] {
        fitToContent();
        if (const auto screen = placedScreen()) moveTo(*screen);
    });
}

void ToolbarPanel::fitToContent() {
    const QSize size = host_->fittingSize();
    host_->resize(size);
    resize(size);
    // Now, not with the resize event, which a hidden panel only gets when the toolkit shows it:
    // the window system may show the panel before.
    updateShape();
}

void ToolbarPanel::moveTo(const Screen& screen) {
    const Point origin = placementOrigin(screen.frame, {double(width()), double(height())});
    // The frame's top-left corner, from AppKit global to the toolkit's space.
    const QPointF topLeft = Screen::qtPoint({origin.x, origin.y + height()});
    move(static_cast<int>(std::lround(topLeft.x())), static_cast<int>(std::lround(topLeft.y())));
    // A hidden panel's window only follows when the toolkit shows it; the window system may show
    // it before (WindowSystem::mapTogether).
    if (QWindow* window = windowHandle(); window && !isVisible()) window->setGeometry(geometry());
}

void ToolbarPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void ToolbarPanel::updateShape() {
    if (translucent_) {
        clearMask();
        return;
    }
    // Without a compositor the transparent margin would show black: cut it away.
    QPainterPath bar;
    const int m = CaptureToolbarView::margin;
    bar.addRoundedRect(QRectF(rect()).adjusted(m, m, -m, -m), CaptureToolbarView::cornerRadius,
                       CaptureToolbarView::cornerRadius);
    setMask(QRegion(bar.toFillPolygon().toPolygon()));
}
