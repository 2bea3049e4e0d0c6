#pragma once

#include <optional>

#include <QImage>
#include <QWidget>

#include "app/capture/CaptureToolbarView.h"
#include "app/capture/ToolbarModel.h"
#include "app/services/FirstMouseHostingView.h"
#include "app/services/Screen.h"
#include "core/Geometry.h"

class WindowSystem;

// The floating panel that carries the capture toolbar: above everything as the window system
// makes it (on X11 unmanaged: no decoration, on every workspace, never in the taskbar or the
// window switcher), stacked above the capture overlays,
// never taking the keyboard focus from them and acting on the first click. It places itself
// near the top of a screen and re-fits itself when the bar's width changes.
class ToolbarPanel : public QWidget {
    Q_OBJECT
public:
    // windowSystem: the platform's, asked while constructing only.
    ToolbarPanel(ToolbarModel& model, WindowSystem& windowSystem);

    FirstMouseHostingView* host() const noexcept { return host_; }
    CaptureToolbarView* toolbarView() const noexcept { return view_; }

    // Shows another model from now on and fits the panel to it: a hidden panel kept from one
    // session serves the next.
    void setModel(ToolbarModel& model);

    // The panel as the toolkit will draw it (its size in device pixels, transparent where
    // nothing is drawn), for the window system to show before the toolkit has drawn.
    QImage picture();

    // Moves the panel to the placement rule's origin on the screen and remembers the screen.
    // The caller then shows it.
    void placeOn(const Screen& screen);

    // The screen the panel was last placed on; absent before that and once the screen is gone.
    std::optional<Screen> placedScreen() const;

    // On a later turn of the event loop (after the content has re-laid out): fits the panel
    // to its content and, while its screen exists, places it on it again. Nothing happens if
    // the panel is gone by then.
    void refit();

    // Where the panel's frame goes on a screen (AppKit global, y up): centred horizontally,
    // its top edge 30 points below the top of the screen.
    static Point placementOrigin(const Rect& screenFrame, Size panelSize);

    static constexpr double topOffset = 30;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToContent();
    // Without a compositor the panel is cut to the bar's shape.
    void updateShape();
    void moveTo(const Screen& screen);

    FirstMouseHostingView* host_ = nullptr;
    CaptureToolbarView* view_ = nullptr;
    std::optional<Screen> placedScreen_;
    bool placedOnToolkitScreen_ = false;
    bool translucent_ = false;
};
