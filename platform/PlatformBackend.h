#pragma once

#include <string>

#include <QString>
#include <QStringList>

#include "platform/GlobalShortcut.h"
#include "platform/ScreenCaptureService.h"
#include "platform/WindowSystem.h"

// The desktop the program runs on: its global shortcut, its window system and its screen
// capture, bundled so that one choice (PlatformLoader) decides all three.
//
// Who calls it: the composition root (app/main.cpp) creates one backend after the toolkit's
// application object and hands its parts by reference to the services and features that need
// them; they live as long as the backend, which lives until the program ends. Main thread,
// except where a part says otherwise.
//
// The X11 backend (platform/x11) does everything at once and asks nobody. A desktop-portal
// (Wayland) backend would answer screen captures later and only after asking the user, list
// no windows, and bind the shortcut through the portal; its capabilities and unavailable()
// tell the program so. The null backend (platform/null) does nothing and says so.
class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;

    // A short name: "x11", "null".
    virtual QString name() const = 0;

    virtual GlobalShortcut& globalShortcut() = 0;
    virtual WindowSystem& windowSystem() = 0;
    virtual ScreenCaptureService& screenCaptureService() = 0;

    // What keeps this backend's display from working, in one line; empty when it works. Before
    // the toolkit starts, PlatformLoader::displayProblem() asks the same of the backend it is
    // going to choose.
    virtual std::string displayProblem() const = 0;

    // What this backend cannot do on this desktop, one sentence each for the user and the log;
    // empty when everything works.
    virtual QStringList unavailable() const = 0;
};
