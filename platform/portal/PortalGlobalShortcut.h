#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include "platform/GlobalShortcut.h"

// The global shortcut through the portal's GlobalShortcuts interface, where the desktop has
// it: one session with one shortcut ("capture"), created with the wanted trigger (early
// versions register what CreateSession names) and bound with BindShortcuts; its Activated
// signal becomes pressed(). Where the portal has no such interface (GNOME before 48, wlroots
// desktops) every registration is refused with the way to bind the key on the desktop instead.
//
// Whether the interface exists is known once the backend's probe answered (setOffered); a
// registration before that is kept and carried out then, and counts as refused until it is.
//
// Main thread.
class PortalGlobalShortcut final : public GlobalShortcut {
    Q_OBJECT
public:
    explicit PortalGlobalShortcut(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey() override;
    bool isRegistered() const override { return registered_; }
    std::uint32_t lastStatus() const override { return lastStatus_; }
    QString refusalReason() const override { return refusalReason_; }

    /// What the probe found: whether the portal offers GlobalShortcuts.
    void setOffered(bool offered);

    /// The trigger in the notation of the shortcuts portal ("CTRL+SHIFT+Print"); empty for a
    /// combination the program does not know.
    static QString portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers);

    /// Why there is no global shortcut where the portal offers none.
    static QString absentReason();

private Q_SLOTS:
    void onActivated(const QDBusMessage& message);

private:
    void bind();
    void closeSession();

    QDBusConnection bus_;
    std::optional<bool> offered_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> wanted_;
    QString session_;
    bool registered_ = false;
    std::uint32_t lastStatus_ = 0;
    QString refusalReason_;
    QObject requests_; ///< owns the requests in flight
};
