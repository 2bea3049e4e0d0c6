#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QDBusServiceWatcher;

// A small client of the desktop's notification server
// (org.freedesktop.Notifications on the session bus).
//
// Every call is asynchronous: nothing here ever waits for the server, so a
// missing server, or one that never answers, costs the caller nothing.
// Answers come back on the thread this object lives on (the main thread).
//
// The server broadcasts ActionInvoked and NotificationClosed to every client;
// only signals sent by the current owner of the server's name, about ids that
// this object posted, are passed on. When the server changes (restart, another
// daemon), the ids of the old one are forgotten.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";

    struct Notification {
        QString appName;
        QString appIcon; // an icon name or a file:// URI; empty for none
        QString summary;
        QString body;              // plain text; escaped here if the server reads markup
        QStringList actions;       // key, label, key, label, …
        qint32 expireTimeout = -1; // server default
        // Shown beside the text (the "image-data" hint), scaled down at post()
        // to maxImageSide pixels on its long side; none when null.
        QImage image;
    };

    // A thumbnail's long side: servers show pictures small, and a whole
    // capture would make a message of many megabytes.
    static constexpr int maxImageSide = 128;

    using PostedHandler = std::function<void(quint32 id)>;
    using CapabilitiesHandler = std::function<void(const QStringList& capabilities, const QDBusError& error)>;

    explicit DesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Posts a notification; returns at once. onPosted runs with the id the
    // server gave it; it does not run when the server refuses, fails or never
    // answers.
    void post(const Notification& notification, PostedHandler onPosted = {});

    // Asks the server what it supports (GetCapabilities); returns at once.
    // The handler always runs, with an error when there is no usable answer.
    void requestCapabilities(CapabilitiesHandler handler);

signals:
    // Only for notifications posted by this object.
    void actionInvoked(quint32 id, const QString& actionKey);
    void notificationClosed(quint32 id, quint32 reason);
    // The name changed owner; every id posted before is gone.
    void serverChanged();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct PendingPost {
        Notification notification;
        PostedHandler onPosted;
    };

    void send(const Notification& notification, PostedHandler onPosted);
    void flushPendingPosts();
    void forgetServer();
    // Takes the answer to a post; returns the action of a click that came
    // before it, if one did.
    QString answered(const QDBusMessage& reply, quint64 generation, const PostedHandler& onPosted);

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QSet<quint32> ownIds_;
    // Bumped whenever the server changes, so that late answers of the old
    // server are not taken for the new one's.
    quint64 generation_ = 0;
    bool capabilitiesKnown_ = false;
    bool capabilitiesRequested_ = false;
    bool bodyMarkup_ = false;
    QString serverOwner_; // unique bus name of the server that answered us last
    QList<PendingPost> pendingPosts_;
    // A click can reach us before the answer that tells its notification's id
    // (the signal and the reply travel on separate paths inside the bus
    // library): while a post is unanswered, clicks on unknown ids are kept,
    // a few at most, and replayed if the answer names one of them.
    int postsInFlight_ = 0;
    QHash<quint32, QString> earlyActions_;
    static constexpr qsizetype maxEarlyActions = 16;
};
