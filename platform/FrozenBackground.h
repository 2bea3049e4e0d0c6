#pragma once

#include <QtGui/qwindowdefs.h>

// What the screen showed under a window at one moment, dimmed, held by the display server (see
// WindowSystem::freezeBackground). Made a window's background, it is on the screen the moment
// the window is mapped and wherever the window is exposed later, without a pixel of it passing
// through the program.
//
// Who calls it: the capture overlay, on the main thread only. Letting go of it lets go of
// nothing a window shows: each window it was applied to keeps the picture until it is closed.
class FrozenBackground {
public:
    virtual ~FrozenBackground() = default;

    // Makes the picture the window's background. The window must have the size and place of
    // the one it was frozen for (a window inside it at its top-left corner, the same size, is
    // fine). False when the window system refused; the window is then as it was.
    virtual bool applyTo(WId window) = 0;
};
