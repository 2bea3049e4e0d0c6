/*
 * A Qt widget that shows the overlay of one screen. It holds the frozen snapshot, the mode and
 * target, the hover state set from outside, and an OverlayInteraction. It turns Qt mouse and key
 * events into calls on that interaction and into signals for the session. After each change,
 * refresh rebuilds the scene and asks for a repaint of only the part that differs. Painting uses a
 * QPainter on the widget, or, once paintOnServer has been called, images and background requests
 * sent to the window system for the native window.
 */
#include "app/capture/OverlayView.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "app/services/Screen.h"
#include "platform/WindowSystem.h"

using OverlayGeometry::Cursor;

namespace {

// Unknown values fall back to the crosshair.
Qt::CursorShape shapeOf(Cursor cursor) {
    switch (cursor) {
    case Cursor::crosshair:
        return Qt::CrossCursor;
    case Cursor::pointingHand:
        return Qt::PointingHandCursor;
    case Cursor::resizeUpDown:
        return Qt::SizeVerCursor;
    case Cursor::resizeLeftRight:
        return Qt::SizeHorCursor;
    case Cursor::openHand:
        return Qt::OpenHandCursor;
    case Cursor::closedHand:
        return Qt::ClosedHandCursor;
    }
    return Qt::CrossCursor;
}

OverlayInteraction::Key keyOf(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Return:
        return OverlayInteraction::Key::returnKey;
    case Qt::Key_Enter:
        return OverlayInteraction::Key::enter; // the keypad's
    case Qt::Key_Escape:
        return OverlayInteraction::Key::escape;
    default:
        return OverlayInteraction::Key::other;
    }
}

} // namespace

OverlayView::OverlayView(const QRect& frame, DisplaySnapshot snapshot, CaptureMode mode, RecordTarget recordTarget,
                         QWidget* parent)
    : QWidget(parent), snapshot_(std::move(snapshot)), mode_(mode), recordTarget_(recordTarget),
      look_(OverlayPainter::defaultLook()) {
    setGeometry(frame);
    // Every pixel is painted from the snapshot: nothing to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Tracking delivers moves without a button, which updateCursor and pointerMoved rely on.
    setMouseTracking(true);
    // Strong focus lets the overlay receive Return, Enter and Escape.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Capture overlay"));
    // The first refresh compares against a default scene, so it requests the initial picture.
    refresh();
    // No pointer position is known yet, so the cursor is chosen for a point outside the view.
    updateCursor({-1, -1});
}

void OverlayView::setMode(CaptureMode mode) {
    mode_ = mode;
    refresh();
}

void OverlayView::setRecordTarget(RecordTarget target) {
    recordTarget_ = target;
    refresh();
}

void OverlayView::setHoveredWindowRect(const std::optional<Rect>& rect) {
    // A repeated report of the same window rebuilds nothing.
    if (hoveredWindowRect_ == rect) return;
    hoveredWindowRect_ = rect;
    refresh();
}

void OverlayView::setHoveredScreen(bool hovered) {
    if (isHoveredScreen_ == hovered) return;
    isHoveredScreen_ = hovered;
    refresh();
}

void OverlayView::clearSelectionState() {
    interaction_.clear();
    refresh();
}

void OverlayView::clearSelection() {
    // When there is nothing to drop, this returns without a refresh.
    if (!interaction_.selection && !interaction_.areaDrag) return;
    interaction_.clearSelection();
    refresh();
}

// Flips y: with a height of 900, local (10, 100) becomes (10, 800).
Point OverlayView::viewPoint(QPointF local) const noexcept { return {local.x(), height() - local.y()}; }

Point OverlayView::globalPoint(QPointF local) const noexcept {
    const Point p = viewPoint(local);
    // Offsets by the screen frame's origin: with the frame at (1440, 0), the example becomes
    // (1450, 800).
    return {snapshot_.screen.frame.minX() + p.x, snapshot_.screen.frame.minY() + p.y};
}

OverlayInteraction::Context OverlayView::context() const {
    return {mode_, recordTarget_, {0, 0, double(width()), double(height())}};
}

void OverlayView::refresh() {
    OverlayGeometry::ViewState state;
    state.mode = mode_;
    state.recordTarget = recordTarget_;
    state.viewSize = viewSize();
    state.pixelScale = snapshot_.pixelScale();
    state.hoveredWindowRect = hoveredWindowRect_;
    state.isHoveredScreen = isHoveredScreen_;
    state.dragStart = interaction_.dragStart;
    state.dragCurrent = interaction_.dragCurrent;
    // This is a pointer into interaction_, not a copy; the scene call below reads through it.
    state.lassoPoints = &interaction_.lassoPoints;
    state.selection = interaction_.selection;
    state.areaDragInProgress = interaction_.areaDrag.has_value();
    OverlayGeometry::Scene next = OverlayGeometry::scene(
        state, [this](const QString& text) { return OverlayPainter::textSize(look_.labelFont, text); });
    // The new scene is compared with the previous one before that is replaced, and an empty
    // difference asks for no repaint.
    const QRegion changed = OverlayGeometry::changedArea(scene_, next, viewSize());
    scene_ = std::move(next);
    if (!changed.isEmpty()) update(changed);
}

void OverlayView::updateCursor() { updateCursor(viewPoint(mapFromGlobal(QCursor::pos()))); }

void OverlayView::updateCursor(Point p) {
    const Cursor wanted = OverlayGeometry::cursor(mode_, recordTarget_, interaction_.selection, p,
                                                  interaction_.isMovingSelection(), context().bounds);
    // setCursor is called only when the shape changes.
    if (cursor_ == wanted) return;
    cursor_ = wanted;
    setCursor(shapeOf(wanted));
}

// The view keeps a plain pointer, so the WindowSystem must stay alive while the view paints.
void OverlayView::paintOnServer(WindowSystem& windows) { server_ = &windows; }

bool OverlayView::event(QEvent* event) {
    if (event->type() != QEvent::UpdateRequest || !server_) return QWidget::event(event);
    // Repaints that update() or repaint() asked for arrive as this request; exposures do not.
    updating_ = true;
    // updating_ is true only during this dispatch, so drawOnWindow tells update requests from
    // exposures.
    const bool handled = QWidget::event(event);
    updating_ = false;
    return handled;
}

QPaintEngine* OverlayView::paintEngine() const {
    // Drawing to the native window goes through the window system, not a paint engine.
    return server_ ? nullptr : QWidget::paintEngine();
}

void OverlayView::paintEvent(QPaintEvent* event) {
    // With a server, the region goes to the native window through drawOnWindow instead of a widget
    // painter.
    if (server_) {
        drawOnWindow(event->region());
        return;
    }
    QPainter painter(this);
    OverlayPainter::paint(painter, scene_, snapshot_.image, event->region(), viewSize(), look_);
}

void OverlayView::drawOnWindow(const QRegion& region) {
    // The ratio is rounded to a whole number, so 1.5 counts as 2. With ratio 2, toPixels turns
    // (10, 20, 30, 40) into (20, 40, 60, 80).
    const int ratio = static_cast<int>(std::lround(devicePixelRatio()));
    const auto toPixels = [ratio](const QRect& r) { return QRect(r.topLeft() * ratio, r.size() * ratio); };
    // Parts of the region that show only the dimmed snapshot get no image of their own.
    const QRegion plain = region & OverlayGeometry::plainlyDimmed(scene_, viewSize());
    // An exposed area shows the background already; a repaint asks the server for it where the
    // view drew over it before.
    if (updating_) {
        // On a repaint, plain parts that the view painted over before get the server's background
        // back, and drawnOver_ (in device pixels) loses them.
        QRegion pixels;
        for (const QRect& r : plain) pixels += toPixels(r);
        pixels &= drawnOver_;
        server_->showBackground(winId(), pixels);
        drawnOver_ -= pixels;
    } else {
        // An exposure shows the background across the whole region, so none of it counts as drawn
        // over until it is painted below.
        for (const QRect& r : region) drawnOver_ -= toPixels(r);
    }
    const QRegion painted = region - plain;
    // Each rectangle becomes a device-pixel image, translated so its top-left is the origin, and
    // is sent to that pixel position.
    for (const QRect& r : painted) {
        drawnOver_ += toPixels(r);
        QImage image(r.size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        QPainter painter(&image);
        painter.translate(-r.topLeft());
        OverlayPainter::paint(painter, scene_, snapshot_.image, QRegion(r), viewSize(), look_);
        painter.end();
        server_->putImage(winId(), image, r.topLeft() * ratio);
    }
}

void OverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
    // The whole view is repainted, since the snapshot is scaled to the new size everywhere.
    update();
}

void OverlayView::mousePressEvent(QMouseEvent* event) {
    // A right click cancels the session in any mode.
    if (event->button() == Qt::RightButton) {
        emit finishRequested({CaptureOutcome::Cancelled{}});
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const Point p = OverlayGeometry::clamped(viewPoint(event->position()), viewSize());
    switch (interaction_.mouseDown(p, context())) {
    case OverlayInteraction::DownAction::startRecording:
        // The view returns without a refresh, since this press changed no state.
        emit recordingRequested();
        return;
    case OverlayInteraction::DownAction::areaPressed:
        // Drags do not update the cursor, so a move that starts here sets it now.
        if (interaction_.isMovingSelection()) updateCursor(p);
        // Only one screen holds a selection at a time.
        emit selectionTaken(interaction_.selection.has_value());
        break;
    case OverlayInteraction::DownAction::none:
        break;
    }
    refresh();
}

void OverlayView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        // Drag points are clamped into the view; plain moves are not, so the cursor and
        // pointerMoved see the real position.
        interaction_.mouseDragged(OverlayGeometry::clamped(viewPoint(event->position()), viewSize()), context());
        refresh();
        return;
    }
    updateCursor(viewPoint(event->position()));
    emit pointerMoved(globalPoint(event->position()));
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The position is taken before mouseUp and finishMouseUp change any state.
    const Point global = globalPoint(event->position());
    const auto action = interaction_.mouseUp(context());
    if (const auto* region = std::get_if<OverlayInteraction::Region>(&action)) {
        emit finishRequested({CaptureOutcome::Region{snapshot_, region->viewRect}});
    } else if (const auto* lasso = std::get_if<OverlayInteraction::Lasso>(&action)) {
        emit finishRequested({CaptureOutcome::Freeform{snapshot_, lasso->path}});
    } else if (std::holds_alternative<OverlayInteraction::PickWindow>(action)) {
        emit windowPicked(global);
    } else if (std::holds_alternative<OverlayInteraction::PickScreen>(action)) {
        emit screenPicked(global);
    } else if (std::holds_alternative<OverlayInteraction::AreaReleased>(action)) {
        // Reports whether a selection survived, since mouseUp drops one that is too small.
        emit selectionTaken(interaction_.selection.has_value());
        updateCursor(viewPoint(event->position()));
    }
    // Drag state goes only after the signals, and refresh then removes the drag rectangle or
    // lasso.
    interaction_.finishMouseUp();
    refresh();
}

void OverlayView::enterEvent(QEnterEvent* event) {
    // The keyboard follows the pointer from screen to screen, but never in the middle of a drag.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) {
        window()->activateWindow();
        setFocus(Qt::MouseFocusReason);
    }
    emit pointerMoved(globalPoint(event->position()));
}

void OverlayView::keyPressEvent(QKeyEvent* event) {
    using Action = OverlayInteraction::KeyAction;
    const Action action = interaction_.key(keyOf(*event), context());
    if (action == Action::passOn) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Every action except passOn is consumed, including nothing.
    event->accept();
    switch (action) {
    case Action::pickScreen:
        // A key carries no position, so the screen is picked at the pointer's current location.
        emit screenPicked(Screen::mouseLocation());
        break;
    case Action::startRecording:
        emit recordingRequested();
        break;
    case Action::clearSelections:
        emit selectionsCleared();
        break;
    case Action::cancel:
        emit finishRequested({CaptureOutcome::Cancelled{}});
        break;
    case Action::nothing:
    case Action::passOn:
        break;
    }
}
