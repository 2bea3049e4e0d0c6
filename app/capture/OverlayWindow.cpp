#include "app/capture/OverlayWindow.h"

#include <cmath>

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

QRect OverlayWindow::toolkitGeometry(const Screen& screen) {
    if (screen.qscreen) return screen.qscreen->geometry();
    const QPointF topLeft = Screen::qtPoint({screen.frame.minX(), screen.frame.maxY()});
    return {
        QPoint(static_cast<int>(std::lround(topLeft.x())), static_cast<int>(std::lround(topLeft.y()))),
        QSize(static_cast<int>(std::lround(screen.frame.width)), static_cast<int>(std::lround(screen.frame.height)))};
}
