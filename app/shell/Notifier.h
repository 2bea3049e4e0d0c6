#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include "platform/DesktopNotifications.h"

// Posts the notifications that follow a capture or a recording, and turns a
// click on one of them into opening its file in the right window.
//
// Nothing here waits for the notification server: posting, the capability
// check and clicks are all answered asynchronously on the main thread.
class Notifier : public QObject {
    Q_OBJECT

public:
    // The process-wide instance on the session bus, created on first use
    // (main thread) and kept until the process ends.
    static Notifier& shared();

    // An instance on a given bus (tests use a private one).
    explicit Notifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Launch-time check that a notification server is there to show what we
    // post. Problems are only logged; posting is still attempted later.
    void setUp();

    // Posts now and returns at once. With a file, a click on the notification
    // opens that file (a movie in the result window, anything else in the
    // editor). Whether notifications are wanted is the caller's decision.
    void notify(const QString& title, const QString& body, const QString& filePath = {});

private:
    void open(quint32 id, const QString& actionKey);

    DesktopNotifications notifications_;
    QHash<quint32, QString> filePaths_; // by the server's id of our notification
};
