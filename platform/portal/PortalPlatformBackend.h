#pragma once

#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "platform/PlatformBackend.h"
#include "platform/portal/PortalGlobalShortcut.h"
#include "platform/portal/PortalProbe.h"
#include "platform/portal/PortalScreenCaptureService.h"
#include "platform/portal/PortalWindowSystem.h"

// A Wayland desktop, through its desktop portal on the session bus: stills from the Screenshot
// interface, the shortcut through GlobalShortcuts where there is one, and a window system that
// leaves focus and placement to the compositor.
//
// What the portal offers is asked once at creation, asynchronously (PortalProbe); until the
// answer, unavailable() says only what holds on every such desktop. The answer is logged in one
// line.
//
// Main thread. Create it after the application object.
class PortalPlatformBackend final : public PlatformBackend {
public:
    explicit PortalPlatformBackend(const QDBusConnection& bus);
    ~PortalPlatformBackend() override;

    QString name() const override { return QStringLiteral("portal"); }
    GlobalShortcut& globalShortcut() override { return shortcut_; }
    WindowSystem& windowSystem() override { return windows_; }
    ScreenCaptureService& screenCaptureService() override { return capture_; }
    std::string displayProblem() const override { return {}; }
    QStringList unavailable() const override;

    /// What the portal offers; empty until it answered.
    const std::optional<PortalOffer>& offer() const { return offer_; }

private:
    void probed(const PortalOffer& offer);

    QObject context_;
    PortalGlobalShortcut shortcut_;
    PortalWindowSystem windows_;
    PortalScreenCaptureService capture_;
    std::optional<PortalOffer> offer_;
};
