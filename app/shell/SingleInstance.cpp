/*
 * Decides at start whether this process serves the session's requests or passes its own to the
 * process that already does, over the D-Bus session bus. start tries to claim the well-known name,
 * and the role it returns tells the caller what happened. When the claim succeeds, the exported
 * slots turn incoming calls into signals. Otherwise the request goes out as method calls to the
 * holder.
 */
#include "app/shell/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

#include <vector>

#include "platform/SystemLog.h"

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::Role SingleInstance::start(const Request& request) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        SystemLog::write("no D-Bus session bus; running without the one-instance check");
        return Role::alone;
    }

    // The object is there before the name, so no request finds the name without it.
    bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    // Neither queueing nor replacement is allowed, so the claim succeeds or fails now instead of
    // waiting for the holder to leave.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed = bus.interface()->registerService(
        QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) return Role::primary;
    // The object was exported only for the case that the claim worked, and it comes off again
    // before the holder is called.
    bus.unregisterObject(QString::fromLatin1(objectPath));

    QDBusInterface running(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                           QString::fromLatin1(serviceName), bus);
    running.setTimeout(5000);
    std::vector<QDBusMessage> replies;
    if (!request.files.isEmpty()) replies.push_back(running.call(QStringLiteral("OpenFiles"), request.files));
    if (!request.captureMode.isEmpty()) replies.push_back(running.call(QStringLiteral("Capture"), request.captureMode));
    if (request.showToolbar) replies.push_back(running.call(QStringLiteral("ShowToolbar")));
    // Reopen is sent only when the request carried nothing else, so a bare second start still
    // reaches the running instance as a re-open.
    if (replies.empty()) replies.push_back(running.call(QStringLiteral("Reopen")));
    for (const QDBusMessage& reply : replies) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            SystemLog::write("the running instance did not answer: " + reply.errorMessage().toStdString());
            return Role::failed;
        }
    }
    return Role::forwarded;
}

void SingleInstance::Reopen() { emit reopenRequested(); }

void SingleInstance::OpenFiles(const QStringList& paths) { emit openFilesRequested(paths); }

void SingleInstance::Capture(const QString& mode) { emit captureRequested(mode); }

void SingleInstance::ShowToolbar() { emit toolbarRequested(); }
