#pragma once

#include <QWidget>

#include "core/Geometry.h"

class QLabel;
class WindowSystem;

// The square with one large number shown during the delay before a recording starts, centred on
// what is about to be recorded. Clicks pass through it and it never takes the keyboard focus.
// The recording flow makes it, calls showCount() once a second and hides and drops it at the end
// of the countdown or when it is cancelled. Main thread.
class CountdownPanel : public QWidget {
    Q_OBJECT
public:
    // centeredOn: AppKit global points (y up from the bottom of the primary screen). windows: the
    // platform's, asked while constructing only.
    CountdownPanel(const Rect& centeredOn, WindowSystem& windows, QWidget* parent = nullptr);

    // The number; empty until the first showCount().
    QLabel* label() const noexcept { return label_; }

    // Shows n and brings the panel to the front without activating it.
    void showCount(int n);

    // The panel's frame for a rectangle (AppKit global): side × side, centred on it.
    static Rect frameCenteredOn(const Rect& rect);

    static constexpr double side = 120;
    static constexpr double cornerRadius = 24;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label_ = nullptr;
    bool translucent_ = false;
};
