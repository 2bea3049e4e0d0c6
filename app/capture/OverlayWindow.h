#pragma once

#include <QWidget>

#include "app/capture/OverlayView.h"
#include "app/services/DisplaySnapshot.h"
#include "core/CaptureMode.h"
#include "core/RecordTarget.h"

// The window that covers one monitor during a capture session and shows its OverlayView. It
// stays above everything as the window system makes it (on X11 it bypasses the window manager,
// so it has no decoration, is on every workspace, never appears
// in a taskbar or window switcher and lies above every managed window (panels and full-screen
// windows included)); it can still take the keyboard focus, which the overlay needs for Return
// and Escape.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    // flags: the window system's for an overlay (WindowSystem::aboveAllFlags).
    OverlayWindow(const DisplaySnapshot& snapshot, CaptureMode mode, RecordTarget recordTarget, Qt::WindowFlags flags);

    const DisplaySnapshot& snapshot() const noexcept { return overlayView_->snapshot(); }
    OverlayView* overlayView() const noexcept { return overlayView_; }

    // The monitor's area in the toolkit's global space.
    static QRect toolkitGeometry(const Screen& screen);

private:
    OverlayView* overlayView_ = nullptr;
};
