#pragma once

#include <QWidget>

#include "core/Geometry.h"

class WindowSystem;

// The red dashed frame drawn just outside an area being recorded: the window is the area grown by
// `margin` on every side and its line lies wholly in that margin, so it never covers a recorded
// pixel. Clicks pass through it to the windows below and it never takes the keyboard focus.
// Main thread.
class RecordingBorderWindow : public QWidget {
    Q_OBJECT
public:
    // area: AppKit global points (y up from the bottom of the primary screen). windows: the
    // platform's, asked while constructing only.
    RecordingBorderWindow(const Rect& area, WindowSystem& windows, QWidget* parent = nullptr);

    // The window's frame for an area (AppKit global).
    static Rect frameAround(const Rect& area);

    static constexpr double margin = 4;
    static constexpr double lineWidth = 3;
    static constexpr double dash = 8;
    static constexpr double gap = 4;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool translucent_ = false;
};
