#include "app/recording/ChromeWindow.h"

#include <QWidget>

#include "platform/WindowSystem.h"

namespace ChromeWindow {

bool prepare(QWidget& window, WindowSystem& windows, const QString& name, bool passesInputThrough) {
    Qt::WindowFlags flags = windows.aboveAllFlags(WindowSystem::AboveAll::toolbarPanel) | Qt::WindowDoesNotAcceptFocus;
    // Clicks go to the windows below (on X11 an empty input shape).
    if (passesInputThrough) flags |= Qt::WindowTransparentForInput;
    window.setWindowFlags(flags);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // Qt shows tool tips only in the active window; these windows never become active.
    window.setAttribute(Qt::WA_AlwaysShowToolTips);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.setFocusPolicy(Qt::NoFocus);
    window.setWindowTitle(name);
    window.setAccessibleName(name);
    const bool translucent = windows.compositingManagerRunning();
    window.setAttribute(Qt::WA_TranslucentBackground);
    return translucent;
}

} // namespace ChromeWindow
