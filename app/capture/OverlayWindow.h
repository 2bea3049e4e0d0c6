#pragma once

#include <QWidget>

#include "app/capture/OverlayView.h"
#include "app/services/DisplaySnapshot.h"
#include "core/CaptureMode.h"
#include "core/RecordTarget.h"

class WindowSystem;

// The window that covers one monitor during a capture session and shows its OverlayView. It
// stays above everything as the window system makes it (on X11 it bypasses the window manager,
// so it has no decoration, is on every workspace, never appears
// in a taskbar or window switcher and lies above every managed window (panels and full-screen
// windows included)); it can still take the keyboard focus, which the overlay needs for Return
// and Escape.
//
// Before it is shown, the window can take a frozen, dimmed picture of what the screen shows
// under it from the display server (freezeBackground): the server then shows that picture the
// moment the window is mapped, and the view paints only what it draws over it.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    // flags: the window system's for an overlay (WindowSystem::aboveAllFlags).
    OverlayWindow(const DisplaySnapshot& snapshot, CaptureMode mode, RecordTarget recordTarget, Qt::WindowFlags flags);

    const DisplaySnapshot& snapshot() const noexcept { return overlayView_->snapshot(); }
    OverlayView* overlayView() const noexcept { return overlayView_; }

    // Asks the window system for the frozen background; the view then draws to the window itself
    // (OverlayView::paintOnServer). Before the window is shown, and before any other window of
    // the session covers this one's area. False where the window system has none (or the
    // toolkit scales the screen by a fraction, or the snapshot has another size than the
    // window's pixels): the view then paints everything through the toolkit, as before.
    bool freezeBackground(WindowSystem& windows);

    // The monitor's area in the toolkit's global space.
    static QRect toolkitGeometry(const Screen& screen);

protected:
    QPaintEngine* paintEngine() const override;

private:
    OverlayView* overlayView_ = nullptr;
};
