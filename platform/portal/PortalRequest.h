#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

// The desktop portal's service, object and the interfaces this program talks to.
namespace Portal {
inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
inline const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
inline const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
inline const QString globalShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
} // namespace Portal

/// How a portal request came out.
struct PortalResponse {
    enum class Outcome {
        success,   ///< response 0: results hold the answer
        cancelled, ///< response 1: the user dismissed the desktop's question (or refused)
        ended,     ///< response 2: ended otherwise (GNOME also answers 2 when it refuses)
        failed,    ///< the call itself failed: no portal, no such interface, a bus error
        timedOut,  ///< no answer in time
    };

    Outcome outcome = Outcome::failed;
    /// The portal's own response code (0, 1 or 2); meaningless for failed and timedOut.
    uint code = 0;
    /// The results of a successful answer (values of nested types stay QDBusArgument).
    QVariantMap results;
    /// Why it failed or timed out, in one sentence for the user and the log; empty otherwise.
    QString error;
    /// The D-Bus error name of a failed call (org.freedesktop.DBus.Error.ServiceUnknown, ...).
    QString errorName;

    bool ok() const noexcept { return outcome == Outcome::success; }
    /// Response 1 or 2: the desktop said no (or the user closed its dialog).
    bool refused() const noexcept { return outcome == Outcome::cancelled || outcome == Outcome::ended; }
};

// One call of a portal method that answers through a Request object: Screenshot, CreateSession,
// SelectSources, Start, BindShortcuts, ...
//
// The portal names the Request object after our unique bus name and the handle_token we pass,
// so its path is known before the call: the Response signal is subscribed on that path first
// and only then is the method called, so that an answer the portal gives at once is never
// missed. Should an old portal hand back another path, that one is subscribed as well. Only a
// Response sent by the peer that answered the call counts: another client on the bus cannot
// answer for the portal.
//
// Everything is asynchronous: nothing waits on the bus. `done` runs exactly once, on the thread
// of `context` (the main thread in this program), on a later turn of the event loop, and not at
// all once `context` is destroyed. On a timeout the Request is closed (the portal dismisses any
// dialog it still shows).
//
// Main thread (or the thread of `context`, which must have an event loop).
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const PortalResponse&)>;

    static constexpr int defaultTimeoutMs = 60'000;

    /// Calls `interface`.`method`(arguments..., options) on the portal. `options` gets the
    /// handle_token added. Returns the request (owned by `context`; it deletes itself once
    /// `done` ran), so that a caller may cancel() it.
    static PortalRequest* call(const QDBusConnection& bus, const QString& interface, const QString& method,
                               const QVariantList& arguments, QVariantMap options, QObject* context, Callback done,
                               int timeoutMs = defaultTimeoutMs);

    /// A fresh token for handle_token and session_handle_token: unique within this process,
    /// made of the characters an object path allows.
    static QString newToken();

    /// The object path the portal gives the Request (or Session) named by `token` for the
    /// client with the unique name `uniqueName` (":1.42").
    static QString requestPath(const QString& uniqueName, const QString& token);
    static QString sessionPath(const QString& uniqueName, const QString& token);

    /// The sentence for a call that failed with this D-Bus error.
    static QString describeCallError(const QString& errorName, const QString& message, const QString& interface,
                                     const QString& method);

    /// Gives up on the request: closes it at the portal; `done` does not run.
    void cancel();

    /// The Request object's path (the predicted one until the portal answers).
    QString handle() const { return handle_; }

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);

private:
    PortalRequest(const QDBusConnection& bus, QObject* context, Callback done);

    void subscribe(const QString& handle);
    void unsubscribe();
    void onReply(const QDBusMessage& reply);
    void accept(const QDBusMessage& response);
    void finish(const PortalResponse& response);
    void closeAtPortal();

    QDBusConnection bus_;
    Callback done_;
    QString interface_;
    QString method_;
    QString handle_; ///< the subscribed path(s): predicted, and returned if different
    QString returnedHandle_;
    QString portalOwner_;       ///< the unique name of the peer that answered the call
    QList<QDBusMessage> early_; ///< Responses that came before the call's reply (sender not known yet)
    bool finished_ = false;
    QTimer timeout_;
};
