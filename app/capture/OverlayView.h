#pragma once

#include <optional>

#include <QWidget>

#include "app/capture/CaptureOutcome.h"
#include "app/capture/OverlayGeometry.h"
#include "app/capture/OverlayInteraction.h"
#include "app/capture/OverlayPainter.h"
#include "app/services/DisplaySnapshot.h"
#include "core/CaptureMode.h"
#include "core/RecordTarget.h"

class WindowSystem;

// The content of one capture overlay: its display's frozen snapshot at full size, dimmed but
// for what is being selected, and the mouse and keys that make selections and end the session.
// View space: (0, 0, screen width, screen height) in points, y up from the bottom-left corner.
//
// The rules live elsewhere: OverlayInteraction (what mouse and keys do), OverlayGeometry (what
// is drawn, which cursor, what changed) and OverlayPainter (drawing). This class routes events
// to them and reports what reaches beyond this view by signals, which the session connects to.
// Only the part of the view that changed is redrawn. Main thread only.
//
// Two ways of drawing. By default through the toolkit's buffer, every pixel painted here. Once
// its window has given it the snapshot frozen on the server as background (paintOnServer), the
// view draws straight to its own native window (WA_PaintOnScreen, no paint engine): the server
// fills what is plainly dimmed from that background, and only the rest (holes, outlines,
// labels, handles, the button) is painted here and sent as images. Why: through the buffer,
// the first exposure alone painted the whole screen and sent it to the server (8 MB a 1080p
// monitor, 33 MB at 4K, one monitor after the other), and the toolkit would draw that buffer
// over any background the server shows. Painted on screen, a session's first pixels are the
// server's own, on every monitor as it maps, and a drag sends what it sent before.
class OverlayView : public QWidget {
    Q_OBJECT
public:
    // frame: the view's rectangle in its window, the size of the snapshot's screen.
    OverlayView(const QRect& frame, DisplaySnapshot snapshot, CaptureMode mode, RecordTarget recordTarget,
                QWidget* parent = nullptr);

    const DisplaySnapshot& snapshot() const noexcept { return snapshot_; }

    // Draws to its native window from now on (see above), whose background is the dimmed
    // snapshot, with whole device pixels of devicePixelRatio() per point.
    void paintOnServer(WindowSystem& windows);
    bool paintsOnServer() const noexcept { return server_ != nullptr; }

    CaptureMode mode() const noexcept { return mode_; }
    void setMode(CaptureMode mode);
    RecordTarget recordTarget() const noexcept { return recordTarget_; }
    void setRecordTarget(RecordTarget target);

    const std::optional<Rect>& hoveredWindowRect() const noexcept { return hoveredWindowRect_; }
    void setHoveredWindowRect(const std::optional<Rect>& rect);
    bool isHoveredScreen() const noexcept { return isHoveredScreen_; }
    void setHoveredScreen(bool hovered);

    const OverlayInteraction& interaction() const noexcept { return interaction_; }
    const std::optional<Rect>& selection() const noexcept { return interaction_.selection; }

    // Drops the drag, the lasso, the area drag and the selection (a mode or target change).
    void clearSelectionState();
    // Drops the area selection and its drag.
    void clearSelection();

    // Sets the cursor for the pointer where it is now.
    void updateCursor();

    const OverlayGeometry::Scene& scene() const noexcept { return scene_; }
    Size viewSize() const noexcept { return {double(width()), double(height())}; }

    // A position in this widget as a point of view space, and as an AppKit-global point.
    Point viewPoint(QPointF local) const noexcept;
    Point globalPoint(QPointF local) const noexcept;

Q_SIGNALS:
    // The session ends with this outcome (a region, a lasso, or cancelled).
    void finishRequested(const CaptureOutcome& outcome);
    // The pointer is at this AppKit-global point (moved, or entered the view).
    void pointerMoved(Point global);
    // A click at an AppKit-global point picks the window there, or the screen.
    void windowPicked(Point global);
    void screenPicked(Point global);
    // The area selection is to be recorded.
    void recordingRequested();
    // This view took or changed the area selection: every other view drops its own.
    void selectionTaken(bool hasSelection);
    // Every view, this one included, drops its area selection.
    void selectionsCleared();

protected:
    bool event(QEvent* event) override;
    QPaintEngine* paintEngine() const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    OverlayInteraction::Context context() const;
    void refresh();
    void updateCursor(Point viewPoint);
    void drawOnWindow(const QRegion& region);

    DisplaySnapshot snapshot_;
    CaptureMode mode_;
    RecordTarget recordTarget_;
    std::optional<Rect> hoveredWindowRect_;
    bool isHoveredScreen_ = false;
    OverlayInteraction interaction_;
    OverlayGeometry::Scene scene_;
    OverlayPainter::Look look_;
    std::optional<OverlayGeometry::Cursor> cursor_;
    WindowSystem* server_ = nullptr;
    // Inside a repaint the view asked for; otherwise a paint is for an exposure, where the
    // server has filled the area with the background already.
    bool updating_ = false;
    // Where the window shows what the view put there rather than its background (window pixels):
    // only there does showing the background again need the server.
    QRegion drawnOver_;
};
