#include "app/services/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>

#include <string>
#include <vector>

#include "platform/SystemLog.h"

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) { qDBusRegisterMetaType<QByteArrayList>(); }

SingleInstance::Role SingleInstance::start(const Request& request) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        SystemLog::write("no D-Bus session bus; running without the one-instance check");
        return Role::alone;
    }

    // The object is there before the name, so no request finds the name without it.
    bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        bus.interface()->registerService(QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) return Role::primary;
    bus.unregisterObject(QString::fromLatin1(objectPath));
    if (!claimed.isValid()) {
        // The bus refused to say: nobody may hold the name, so do not hand the request to nobody.
        SystemLog::write("could not claim " + std::string(serviceName) + " (" +
                         claimed.error().message().toStdString() + "); running without the one-instance check");
        return Role::alone;
    }

    return forward(bus, request);
}

std::optional<SingleInstance::Role> SingleInstance::handOver(const Request& request) {
    qDBusRegisterMetaType<QByteArrayList>(); // the files travel as "aay"
    const QString connectionName = QStringLiteral("glimmerframe-hand-over");
    std::optional<Role> role;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        if (bus.isConnected() && bus.interface()) {
            const QDBusReply<bool> running = bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName));
            if (running.isValid() && running.value()) role = forward(bus, request);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return role;
}

SingleInstance::Role SingleInstance::forward(QDBusConnection& bus, const Request& request) {
    // Plain method calls, each bounded: a running instance that hangs costs us at most that.
    const auto call = [&bus](const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                           QString::fromLatin1(serviceName), method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, forwardTimeoutMs);
    };
    std::vector<QDBusMessage> replies;
    if (!request.files.isEmpty()) {
        QDBusMessage reply = call(QStringLiteral("OpenLocalFiles"), {QVariant::fromValue(request.files)});
        // An instance of an earlier version takes names as text only.
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod") {
            QStringList names;
            for (const QByteArray& file : request.files) names << QFile::decodeName(file);
            reply = call(QStringLiteral("OpenFiles"), {names});
        }
        replies.push_back(reply);
    }
    if (!request.captureMode.isEmpty())
        replies.push_back(call(QLatin1String(InstanceName::captureMethod), {request.captureMode}));
    if (request.showToolbar) replies.push_back(call(QLatin1String(InstanceName::showToolbarMethod)));
    if (replies.empty()) replies.push_back(call(QLatin1String(InstanceName::reopenMethod)));
    bool refused = false;
    for (const QDBusMessage& reply : replies) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            SystemLog::write("the running instance did not answer: " + reply.errorMessage().toStdString());
            return Role::failed;
        }
        // An answer of false: not taken. An earlier version answers nothing.
        const QVariantList answer = reply.arguments();
        refused =
            refused || (!answer.isEmpty() && answer.first().typeId() == QMetaType::Bool && !answer.first().toBool());
    }
    return refused ? Role::busy : Role::forwarded;
}

void SingleInstance::releaseName() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) bus.interface()->unregisterService(QString::fromLatin1(serviceName));
}

// Each request is answered when its slot returns, and acted on from the next
// turn of the event loop: what it leads to (an alert, a capture session) runs
// its own loop, and the caller must not wait for that.
void SingleInstance::Reopen() {
    QMetaObject::invokeMethod(
        this, [this] { emit reopenRequested(); }, Qt::QueuedConnection);
}

void SingleInstance::OpenLocalFiles(const QByteArrayList& paths) {
    QMetaObject::invokeMethod(
        this, [this, paths] { emit openFilesRequested(paths); }, Qt::QueuedConnection);
}

void SingleInstance::OpenFiles(const QStringList& paths) {
    QByteArrayList localPaths;
    localPaths.reserve(paths.size());
    for (const QString& path : paths) localPaths << QFile::encodeName(path);
    OpenLocalFiles(localPaths);
}

bool SingleInstance::Capture(const QString& mode) {
    if (busy_ && busy_()) {
        SystemLog::write("refused a request to capture: a capture is in progress");
        return false;
    }
    QMetaObject::invokeMethod(
        this, [this, mode] { emit captureRequested(mode); }, Qt::QueuedConnection);
    return true;
}

bool SingleInstance::ShowToolbar() {
    if (busy_ && busy_()) {
        SystemLog::write("refused a request for the capture toolbar: a capture is in progress");
        return false;
    }
    QMetaObject::invokeMethod(
        this, [this] { emit toolbarRequested(); }, Qt::QueuedConnection);
    return true;
}
