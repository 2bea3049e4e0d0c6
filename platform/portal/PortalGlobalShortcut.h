#pragma once

#include <cstdint>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QString>

#include "platform/GlobalShortcut.h"
#include "platform/portal/PortalRequest.h"

// The global shortcut through the portal's GlobalShortcuts interface, where the desktop has
// it: one session with one shortcut ("capture"), created with the wanted trigger (early
// versions register what CreateSession names) and bound with BindShortcuts; its Activated
// signal becomes pressed(). Where the portal has no such interface (GNOME before 48, wlroots
// desktops) every registration is refused with the way to bind the key on the desktop instead.
//
// Whether the interface exists is known once the backend's probe answered (setOffered); a
// registration before that is kept and carried out then, and counts as refused until it is.
// Outcomes that come after registerHotKey() returned are announced by registrationChanged().
//
// The session token is made from the wanted combination. KDE files the shortcut under it in its
// own settings and keeps any keys stored there over the ones asked for: the same combination
// finds the user's own change again, another combination gets a group of its own and so its
// keys. What the desktop answers it bound is boundKeys(); keys the user changes there later
// (the portal's ShortcutsChanged) follow.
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
    QString boundKeys() const override { return boundKeys_; }

    /// What the probe found: whether the portal offers GlobalShortcuts.
    void setOffered(bool offered);

    /// The trigger in the notation of the shortcuts portal ("CTRL+SHIFT+Print"); empty for a
    /// combination the program does not know.
    static QString portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers);

    /// Why there is no global shortcut where the portal offers none.
    static QString absentReason();

    /// The session token for a trigger: "glimmerframe_CTRL_SHIFT_4".
    static QString sessionToken(const QString& trigger);

    /// What an answer's "shortcuts" (a(sa{sv})) says is bound to the shortcut `id`: its
    /// trigger_description, empty when it lists the shortcut without keys; nothing when it does
    /// not list it.
    static std::optional<QString> boundIn(const QVariant& shortcuts, const QString& id);

private Q_SLOTS:
    void onActivated(const QDBusMessage& message);
    /// The user gave the shortcut other keys in the desktop's own settings.
    void onShortcutsChanged(const QDBusMessage& message);

private:
    void bind();
    /// Creates the session once no earlier one is being made or closed, unless the wish of
    /// `generation` was given up meanwhile.
    void createWhenFree(std::uint64_t generation);
    void createSession();
    void closeStale(const QString& session);
    void accept(const PortalResponse& answer);
    void refuse(const QString& why);
    void closeSession();

    QDBusConnection bus_;
    std::optional<bool> offered_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> wanted_;
    QString session_;
    bool registered_ = false;
    std::uint32_t lastStatus_ = 0;
    QString refusalReason_;
    QString boundKeys_;
    QObject requests_; ///< owns the requests in flight
    /// The previous session's Close until the portal replied: a new session with the same token
    /// is created only after it, or the portal refuses the token as taken.
    QPointer<QDBusPendingCallWatcher> closing_;
    /// The CreateSession in flight, if any.
    QPointer<PortalRequest> creating_;
    /// Counts closeSession(): an answer or a wait of an earlier count is stale.
    std::uint64_t generation_ = 0;
};
