/*
 * Builds the floating recording pill's window. ChromeWindow prepares it, then a RecordingPillView
 * is hosted in a FirstMouseHostingView, and the panel takes the host's fitting size and is placed
 * centred near the bottom of the screen's usable area. Afterwards the panel follows the host's
 * resizes, and without translucency it is masked to the pill's capsule on each resize.
 */
#include "app/recording/RecordingControlPanel.h"

#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include "app/recording/ChromeWindow.h"
#include "app/recording/RecordingPillView.h"
#include "app/services/FirstMouseHostingView.h"

RecordingControlPanel::RecordingControlPanel(QDateTime startedAt, const Screen& screen, QString shortcutName,
                                             std::function<void()> onStop, WindowSystem& windows, QWidget* parent)
    : QWidget(parent) {
    translucent_ =
        ChromeWindow::prepare(*this, windows, QStringLiteral("Recording controls"), /*passesInputThrough=*/false);
    if (screen.qscreen) setScreen(screen.qscreen);

    pill_ = new RecordingPillView(std::move(startedAt), shortcutName, std::move(onStop));
    pill_->setTranslucent(translucent_);
    host_ = new FirstMouseHostingView(pill_, this);
    // Installed before the resize below, so the filter also sees that first resize; the explicit
    // resize and move that follow set the starting place.
    host_->installEventFilter(this);
    const QSize size = host_->fittingSize();
    host_->resize(size);
    resize(size);
    move(placement(usableArea(screen), size));
}

QLabel* RecordingControlPanel::elapsedLabel() const { return pill_->elapsedLabel(); }

QAbstractButton* RecordingControlPanel::stopButton() const { return pill_->stopButton(); }

void RecordingControlPanel::setClock(std::function<QDateTime()> now) { pill_->setClock(std::move(now)); }

QPoint RecordingControlPanel::placement(const QRect& usableArea, QSize panelSize) {
    // E.g. area x 0, width 1920, height 1080 and a 200×40 panel: left 860, top 1080−24−40 = 1016;
    // odd differences round down.
    const int left = usableArea.x() + (usableArea.width() - panelSize.width()) / 2;
    const int top = usableArea.y() + usableArea.height() - bottomOffset - panelSize.height();
    return {left, top};
}

QRect RecordingControlPanel::usableArea(const Screen& screen) {
    if (screen.qscreen) return screen.qscreen->availableGeometry();
    // With no QScreen, the AppKit frame (y up) is converted through its top-left corner, which is
    // at maxY.
    const QPointF topLeft = Screen::qtPoint({screen.frame.minX(), screen.frame.maxY()});
    return QRectF(topLeft, QSizeF(screen.frame.width, screen.frame.height)).toAlignedRect();
}

bool RecordingControlPanel::eventFilter(QObject* watched, QEvent* event) {
    // The pill grows when the minutes gain a digit: the panel follows, keeping its centre and its
    // bottom edge where they are (also after a drag).
    if (watched == host_ && event->type() == QEvent::Resize && host_->size() != size()) {
        const QRect before = geometry();
        const QSize after = host_->size();
        resize(after);
        // E.g. a 40-high panel at y 1000 growing to 48 moves to y 992, keeping its bottom at 1040.
        move(before.center().x() - after.width() / 2, before.y() + before.height() - after.height());
    }
    return QWidget::eventFilter(watched, event);
}

void RecordingControlPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (translucent_) {
        clearMask();
        return;
    }
    // Without a compositor the margin and the capsule's ends would show black: cut them away.
    QPainterPath capsule;
    const QRectF bounds = pill_->capsule();
    // A radius of half the height gives semicircular ends.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // The curve becomes a polygon of whole pixels, matching an unsmoothed mask.
    setMask(QRegion(capsule.toFillPolygon().toPolygon()));
}
