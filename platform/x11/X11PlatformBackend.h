#pragma once

#include <memory>
#include <string>

#include "platform/PlatformBackend.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "platform/x11/X11WindowSystem.h"

// The X11 desktop: XGrabKey for the shortcut, the toolkit's connection for the window system,
// a connection of the capture service's own for the pixels.
//
// Create it on the main thread after the application object: the capture service starts
// keeping window pictures from then on (see X11ScreenCaptureService), so create it early.
// Destroy it before the application object, whose X connection the shortcut uses.
class X11PlatformBackend final : public PlatformBackend {
public:
    /// Connects to displayName (nullptr: $DISPLAY). Where the capture service cannot connect,
    /// captures fail with its error and unavailable() says so.
    explicit X11PlatformBackend(const char* displayName = nullptr);
    ~X11PlatformBackend() override;

    /// What keeps the X display from working, in one line; empty when a connection opens.
    /// Needs no application object.
    static std::string probeDisplay();

    QString name() const override { return QStringLiteral("x11"); }
    GlobalShortcut& globalShortcut() override { return shortcut_; }
    WindowSystem& windowSystem() override { return windows_; }
    ScreenCaptureService& screenCaptureService() override { return *capture_; }
    std::string displayProblem() const override;
    QStringList unavailable() const override;

private:
    X11GlobalShortcut shortcut_;
    X11WindowSystem windows_;
    std::unique_ptr<ScreenCaptureService> capture_;
    QString captureProblem_; ///< why the capture service is the refusing one; empty when it works
};
