#include "app/shell/Notifier.h"

#include <QMetaObject>

#include "app/shell/FileRouter.h"
#include "platform/SystemLog.h"

namespace {

// The action a click on the notification itself invokes.
QString defaultAction() { return QStringLiteral("default"); }

} // namespace

Notifier& Notifier::shared() {
    static Notifier* instance = new Notifier(QDBusConnection::sessionBus());
    return *instance;
}

Notifier::Notifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), notifications_(bus) {
    connect(&notifications_, &DesktopNotifications::actionInvoked, this, &Notifier::open);
    connect(&notifications_, &DesktopNotifications::notificationClosed, this,
            [this](quint32 id, quint32) { filePaths_.remove(id); });
    connect(&notifications_, &DesktopNotifications::serverChanged, this, [this] { filePaths_.clear(); });
}

void Notifier::setUp() {
    // The desktop asks no permission to notify; what stands in for it is a
    // server on the bus that answers.
    notifications_.requestCapabilities([](const QStringList&, const QDBusError& error) {
        if (!error.isValid()) return;
        const QString description = error.message().isEmpty() ? error.name() : error.message();
        SystemLog::write("notification authorization error: " + description.toStdString());
        SystemLog::write("notifications not authorised");
    });
}

void Notifier::notify(const QString& title, const QString& body, const QString& filePath) {
    DesktopNotifications::Notification notification;
    notification.appName = QStringLiteral("Glimmerframe");
    notification.summary = title;
    notification.body = body;
    // Only a notification with a file has something to do when clicked.
    if (!filePath.isEmpty()) notification.actions = {defaultAction(), QStringLiteral("Open")};

    notifications_.post(notification, [this, filePath](quint32 id) {
        // A server may hand out an id again (after a restart): the newest
        // notification decides what it means.
        if (filePath.isEmpty())
            filePaths_.remove(id);
        else
            filePaths_.insert(id, filePath);
    });
}

void Notifier::open(quint32 id, const QString& actionKey) {
    if (actionKey != defaultAction()) return;
    const auto found = filePaths_.constFind(id);
    if (found == filePaths_.constEnd()) return;
    // Opening builds windows: do it on a later turn of the main loop, not
    // inside the bus's delivery.
    QMetaObject::invokeMethod(this, [path = *found] { FileRouter::open(path); }, Qt::QueuedConnection);
}
