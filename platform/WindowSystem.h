#pragma once

#include <vector>

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QtGui/qwindowdefs.h>

// What the capture windows need of the desktop's window system beyond what the toolkit offers:
// the keyboard focus, knowing that our windows have left the screen, whether translucency
// blends, windows that stay above everything, and windows whose background the display server
// holds and paints itself.
//
// Who calls it: the capture session and its toolbar panel, on the main thread only.
//
// Windows are named by the toolkit's native id (QWidget::winId()); 0 is none. On X11 every call
// goes through the toolkit's own connection, so it is ordered after the requests the toolkit
// made for our windows. A Wayland backend cannot read or move the keyboard focus of other
// programs nor place unmanaged windows: its focusedWindow() is 0, focus() and restoreFocus()
// leave it to the compositor, waitUntilGone() waits for the toolkit's own unmapping, and the
// overlay flags ask for a full-screen layer instead of bypassing the window manager.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Whether a compositing manager runs (then translucent windows blend).
    virtual bool compositingManagerRunning() = 0;

    // Returns once the given windows are off the screen, or after timeoutMs at the latest; true
    // when none of them is shown any more. Hiding a window in the toolkit only queues the
    // request: a capture taken right after it might still show it.
    virtual bool waitUntilGone(const std::vector<WId>& windows, int timeoutMs = 200) = 0;

    // The window that has the keyboard focus now; 0 when none does or it cannot be known.
    virtual WId focusedWindow() = 0;

    // Puts the keyboard focus on one of our windows now.
    virtual void focus(WId window) = 0;

    // Gives the focus back to a window remembered before our windows took it, if it is still
    // there and shown. Errors (a window gone meanwhile) are swallowed.
    virtual void restoreFocus(WId window) = 0;

    // What a window that must stay above everything is.
    enum class AboveAll {
        overlay,     // covers one monitor during a capture and takes the keyboard
        toolbarPanel // floats above the overlays and never takes the keyboard
    };

    // The toolkit's window flags for such a window: pass them to the widget before it is shown.
    virtual Qt::WindowFlags aboveAllFlags(AboveAll kind) const = 0;

    // Whether an overlay must be shown full screen on its monitor to cover it: where a program
    // cannot place its own windows (Wayland). Its other windows above it (the toolbar panel)
    // then go with it as its transients. False where an overlay placed at the monitor's
    // geometry covers it (X11).
    virtual bool overlaysFillScreen() const { return false; }

    // Freezes what the screen shows now under a window that is not shown yet (the first one, in
    // its place and at its size), darkened by black at the given opacity (0...1), as the
    // background of the given windows (the first, and windows inside it at its top-left corner
    // with its size). The display server keeps the picture and shows it the moment a window is
    // mapped and wherever it is exposed later; none of it passes through the program. The
    // server draws it when mapTogether is called next, for all the frozen windows at once and
    // before it maps any: call that before anything else of ours shows, so that the picture
    // shows the desktop as it was. False where the
    // window system cannot (no server-side drawing, a pixel format it does not know): then
    // nothing changed, and the windows paint everything themselves.
    virtual bool freezeBackground(const std::vector<WId>& windows, double dimming) {
        (void)windows;
        (void)dimming;
        return false;
    }

    // Gives a window that is not shown yet a picture of what the toolkit will draw in it (the
    // window's size in pixels; Format_ARGB32_Premultiplied, transparent where nothing is drawn),
    // which the display server shows the moment mapTogether maps the window, before the toolkit
    // has drawn anything; the toolkit's drawing then replaces it. Only for that first showing:
    // the window does not keep it. False where the window system cannot (the window then shows
    // once the toolkit has drawn it).
    virtual bool setFirstPicture(WId window, const QImage& picture) {
        (void)window;
        (void)picture;
        return false;
    }

    // Maps windows whose background is frozen or that have a first picture, all in one go, so
    // that every monitor shows its picture at the same moment; the toolkit's own show() follows
    // (it waits for the server after each window it maps). In the order given, children before
    // their parents, each raised above the ones before it: the last is on top. Does nothing
    // where the window system has no such request.
    virtual void mapTogether(const std::vector<WId>& windows) { (void)windows; }

    // For windows with a frozen background, drawing straight to the window (the
    // toolkit's own buffer is not used): areas in the window's pixels, y down.
    //
    // Fills the area with the window's background, by the server.
    virtual void showBackground(WId window, const QRegion& pixels) {
        (void)window;
        (void)pixels;
    }
    // Puts an image (Format_RGB32, opaque) at a position of the window.
    virtual void putImage(WId window, const QImage& image, QPoint at) {
        (void)window;
        (void)image;
        (void)at;
    }
};
