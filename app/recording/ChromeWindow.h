#pragma once

#include <QString>

class QWidget;
class WindowSystem;

// What the windows shown around a recording (the countdown, the border, the stop pill) share: they
// float above everything without a window manager's say (so no taskbar or window-switcher entry,
// no decoration, on every workspace, never offered as a window to pick), never take the keyboard
// focus, are shown without being activated and are not deleted when closed. Main thread.
namespace ChromeWindow {

// Sets the window flags and attributes on a widget that has no native window yet. The name is its
// title and accessible name. Returns whether a compositing manager blends translucent windows:
// without one, whatever the window leaves transparent shows black, so the caller cuts its shape
// with a mask instead of painting it clear.
bool prepare(QWidget& window, WindowSystem& windows, const QString& name, bool passesInputThrough);

} // namespace ChromeWindow
