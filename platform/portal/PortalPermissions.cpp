/*
 * Supplies the texts shown about the desktop's screenshot permission and a way to forget a stored
 * answer. forgetScreenshotAnswer asks the portal's PermissionStore to delete the "screenshot"
 * entry, so the desktop asks again at the next capture. The outcome reaches `done` as an empty
 * string on success or a sentence naming the store's error.
 */
#include "platform/portal/PortalPermissions.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include "platform/portal/PortalScreenshot.h"

namespace PortalPermissions {

QString available() { return QStringLiteral("Screen capture works: the desktop allows Glimmerframe's screenshots."); }

QString unavailable() {
    return QStringLiteral("The desktop refused Glimmerframe's screenshots, or has not been asked yet.");
}

QString help() {
    return QStringLiteral("The desktop asks once whether Glimmerframe may take screenshots and keeps the answer. "
                          "\u201cAsk Again\u201d forgets a \u201cDeny\u201d, so that the desktop asks at the next "
                          "capture; answer \u201cAllow\u201d then.");
}

QString refusedTitle() { return QStringLiteral("The desktop refused the screenshot"); }

QString refusedAdvice() { return PortalScreenshot::refusalDescription(); }

QString askAgainButton() { return QStringLiteral("Ask Again"); }

// The watcher is a child of `context`, and the connection uses `context` too. If `context` is
// destroyed before the reply, `done` is never called.
void forgetScreenshotAnswer(const QDBusConnection& bus, QObject* context, std::function<void(QString)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                                       QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                                       QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                                       QStringLiteral("DeletePermission"));
    call.setArguments({QStringLiteral("screenshot"), QStringLiteral("screenshot"), QString()});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         // Deleted later rather than now, because the finished signal is still
                         // being delivered from this watcher.
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         // Nothing stored for us: nothing to forget.
                         if (reply.type() != QDBusMessage::ErrorMessage ||
                             reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound"))
                             return done(QString());
                         done(QStringLiteral("The desktop's permission store did not forget the answer: %1")
                                  .arg(reply.errorMessage()));
                     });
}

} // namespace PortalPermissions
