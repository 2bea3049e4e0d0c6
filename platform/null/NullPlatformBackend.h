#pragma once

#include <QString>

#include "platform/PlatformBackend.h"
#include "platform/null/NullScreenCaptureService.h"

// The global shortcut where the desktop offers none: every registration is refused, with the
// reason, and logged. Main thread.
class NullGlobalShortcut final : public GlobalShortcut {
    Q_OBJECT
public:
    using GlobalShortcut::GlobalShortcut;

    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey() override {}
    bool isRegistered() const override { return false; }
    std::uint32_t lastStatus() const override { return 0; }
    QString refusalReason() const override { return refusalReason_; }

    static QString reason();

private:
    QString refusalReason_;
};

// A window system that knows nothing and moves nothing: no focus to read or set, no
// compositing manager, windows that stay above others only as far as the toolkit's hints go.
// Main thread.
class NullWindowSystem final : public WindowSystem {
public:
    bool compositingManagerRunning() override { return false; }
    bool waitUntilGone(const std::vector<WId>& windows, int) override { return windows.empty(); }
    WId focusedWindow() override { return 0; }
    void focus(WId) override {}
    void restoreFocus(WId) override {}
    Qt::WindowFlags aboveAllFlags(AboveAll kind) const override;
};

// The desktop the program has no backend for (or that a test asks for): it runs, its windows
// and tray work as far as the toolkit goes, and the shortcut, screen capture and window control
// say that they are not available. Creating one logs that once.
class NullPlatformBackend final : public PlatformBackend {
public:
    /// why: what the program found instead of a supported desktop, for the log.
    explicit NullPlatformBackend(const QString& why);

    QString name() const override { return QStringLiteral("null"); }
    GlobalShortcut& globalShortcut() override { return shortcut_; }
    WindowSystem& windowSystem() override { return windows_; }
    ScreenCaptureService& screenCaptureService() override { return capture_; }
    std::string displayProblem() const override { return {}; }
    QStringList unavailable() const override;

private:
    NullGlobalShortcut shortcut_;
    NullWindowSystem windows_;
    NullScreenCaptureService capture_;
};
