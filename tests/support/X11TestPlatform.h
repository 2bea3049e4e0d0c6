#pragma once

#include "app/services/Screen.h"
#include "platform/x11/X11PlatformBackend.h"

// The X11 backend that a test binary shares, as the program has one: created on first use on
// the main thread (early: the capture service keeps window pictures from its start), its
// displays paired with the screens, and kept until the process ends (the test's application
// object goes first). Main thread.
inline X11PlatformBackend& x11Platform() {
    static X11PlatformBackend* const backend = [] {
        auto* created = new X11PlatformBackend;
        Screen::setDisplaySource(&created->screenCaptureService());
        return created;
    }();
    return *backend;
}
