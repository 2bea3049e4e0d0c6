#include "app/capture/OverlayWindow.h"

#include <cmath>

#include "platform/WindowSystem.h"

OverlayWindow::OverlayWindow(const DisplaySnapshot& snapshot, CaptureMode mode, RecordTarget recordTarget,
                             Qt::WindowFlags flags)
    : QWidget(nullptr, flags) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Capture overlay"));
    if (snapshot.screen.qscreen) setScreen(snapshot.screen.qscreen);
    const QRect geometry = toolkitGeometry(snapshot.screen);
    setGeometry(geometry);
    setFixedSize(geometry.size());
    overlayView_ = new OverlayView(QRect(QPoint(0, 0), geometry.size()), snapshot, mode, recordTarget, this);
    setFocusProxy(overlayView_);
}

bool OverlayWindow::freezeBackground(WindowSystem& windows) {
    if (overlayView_->paintsOnServer() || isVisible()) return false;
    const double ratio = devicePixelRatio();
    if (ratio < 1 || ratio != std::round(ratio) || snapshot().image.size() != size() * ratio) return false;
    // The view gets a native window of its own, which gets the background too: the toolkit never
    // draws over it. Should the freeze fail, the toolkit paints it like any other.
    overlayView_->setAttribute(Qt::WA_NativeWindow);
    if (!windows.freezeBackground({winId(), overlayView_->winId()}, OverlayGeometry::dimmingAlpha)) return false;
    // Neither the window nor the view keeps a buffer in the toolkit from now on.
    setAttribute(Qt::WA_PaintOnScreen);
    overlayView_->setAttribute(Qt::WA_PaintOnScreen);
    overlayView_->paintOnServer(windows);
    return true;
}

QPaintEngine* OverlayWindow::paintEngine() const {
    return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : QWidget::paintEngine();
}

QRect OverlayWindow::toolkitGeometry(const Screen& screen) {
    if (screen.qscreen) return screen.qscreen->geometry();
    const QPointF topLeft = Screen::qtPoint({screen.frame.minX(), screen.frame.maxY()});
    return {
        QPoint(static_cast<int>(std::lround(topLeft.x())), static_cast<int>(std::lround(topLeft.y()))),
        QSize(static_cast<int>(std::lround(screen.frame.width)), static_cast<int>(std::lround(screen.frame.height)))};
}
