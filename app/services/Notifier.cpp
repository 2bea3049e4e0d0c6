#include "app/services/Notifier.h"

#include <utility>

#include <algorithm>

#include <QDir>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "app/services/SymbolIcons.h"

#include "platform/SystemLog.h"

namespace {

// The action a click on the notification itself invokes.
QString defaultAction() { return QStringLiteral("default"); }

} // namespace

Notifier::Notifier(const QDBusConnection& bus, const FileRouter& files, QObject* parent)
    : QObject(parent), files_(files), notifications_(bus) {
    connect(&notifications_, &DesktopNotifications::actionInvoked, this, &Notifier::open);
    connect(&notifications_, &DesktopNotifications::notificationClosed, this,
            [this](quint32 id, quint32) { forget(id); });
    connect(&notifications_, &DesktopNotifications::serverChanged, this, [this] {
        clickActions_.clear();
        rememberedHandlers_.clear();
        rememberedFiles_.clear();
    });
}

void Notifier::setUp() {
    // The desktop asks no permission to notify; what stands in for it is a server on the bus that
    // answers. It is asked with the first notification, not now: on desktops that start their
    // notification daemon on demand, a question at start-up would start it for nothing.
    checkServerOnFirstPost_ = true;
}

void Notifier::checkServer() {
    notifications_.requestCapabilities([](const QStringList&, const QDBusError& error) {
        if (!error.isValid()) return;
        const QString description = error.message().isEmpty() ? error.name() : error.message();
        SystemLog::write("notification authorization error: " + description.toStdString());
        SystemLog::write("notifications not authorised");
    });
}

void Notifier::notify(const QString& title, const QString& body, const QString& filePath, const QImage& picture) {
    std::function<void()> onClick;
    if (!filePath.isEmpty()) onClick = [this, filePath] { files_.open(filePath); };
    post(title, body, picture, std::move(onClick), true);
}

void Notifier::notify(const QString& title, const QString& body, std::function<void()> onClick, const QImage& picture) {
    post(title, body, picture, std::move(onClick), false);
}

QString Notifier::applicationIconUri() {
    if (applicationIconUri_) return *applicationIconUri_;
    applicationIconUri_ = QString();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        SystemLog::write("no runtime folder for the notifications' icon");
        return {};
    }
    const QString path = QDir(folder).filePath(QStringLiteral("glimmerframe-icon.png"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !SymbolIcons::applicationImage(128).save(&file, "PNG") || !file.commit()) {
        SystemLog::write("cannot write the notifications' icon to " + path.toStdString() + ": " +
                         file.errorString().toStdString());
        return {};
    }
    applicationIconUri_ = QUrl::fromLocalFile(path).toString();
    return *applicationIconUri_;
}

void Notifier::post(const QString& title, const QString& body, const QImage& picture, std::function<void()> onClick,
                    bool holdsFile) {
    if (std::exchange(checkServerOnFirstPost_, false)) checkServer();
    DesktopNotifications::Notification notification;
    notification.appName = QStringLiteral("Glimmerframe");
    notification.appIcon = applicationIconUri();
    notification.summary = title;
    notification.body = body;
    notification.image = picture;
    // Only a notification with something to do when clicked offers the click.
    if (onClick) notification.actions = {defaultAction(), QStringLiteral("Open")};

    const quint64 sequence = ++postCount_;
    notifications_.post(notification, [this, sequence, holdsFile, onClick = std::move(onClick)](quint32 id) {
        // A server may hand out an id again (after a restart): the newest
        // notification decides what it means.
        forget(id);
        if (!onClick) return;
        clickActions_.insert(id, onClick);
        if (holdsFile)
            remember(rememberedFiles_, {sequence, id}, maxRememberedFiles);
        else
            remember(rememberedHandlers_, {sequence, id}, maxRemembered);
    });
}

void Notifier::remember(QList<Posted>& list, Posted posted, qsizetype bound) {
    const auto later =
        std::find_if(list.begin(), list.end(), [&](const Posted& other) { return other.sequence > posted.sequence; });
    list.insert(later, posted);
    if (list.size() > bound) forget(list.constFirst().id);
}

void Notifier::forget(quint32 id) {
    clickActions_.remove(id);
    const auto sameId = [id](const Posted& posted) { return posted.id == id; };
    rememberedHandlers_.removeIf(sameId);
    rememberedFiles_.removeIf(sameId);
}

void Notifier::open(quint32 id, const QString& actionKey) {
    if (actionKey != defaultAction()) return;
    const auto found = clickActions_.constFind(id);
    if (found == clickActions_.constEnd()) return;
    // Opening builds windows: do it on a later turn of the main loop, not
    // inside the bus's delivery.
    QMetaObject::invokeMethod(this, *found, Qt::QueuedConnection);
}
