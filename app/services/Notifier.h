#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include "app/services/FileRouter.h"
#include "platform/DesktopNotifications.h"

// Posts the notifications that follow a capture or a recording, and turns a
// click on one of them into opening its file in the right window.
//
// Nothing here waits for the notification server: posting, the capability
// check and clicks are all answered asynchronously on the main thread.
class Notifier : public QObject {
    Q_OBJECT

public:
    // A notifier on the bus (the session bus; tests use a private one) whose
    // file notifications open their file through files.
    Notifier(const QDBusConnection& bus, const FileRouter& files, QObject* parent = nullptr);

    // Launch-time set-up: the first notification then checks that a server
    // is there to show what we post (nothing touches the bus before). Problems
    // are only logged; posting is still attempted.
    void setUp();

    // Posts now and returns at once. With a file, a click on the notification
    // opens that file (a movie in the result window, anything else in the
    // editor). A picture (the capture) is shown small beside the text.
    // Whether notifications are wanted is the caller's decision.
    void notify(const QString& title, const QString& body, const QString& filePath = {}, const QImage& picture = {});

    // Posts now; a click runs onClick on the main thread. Only the most
    // recently posted of these are remembered (see maxRemembered), so what a
    // handler holds (a whole image, say) is released in time even if the
    // server never reports the notification closed.
    void notify(const QString& title, const QString& body, std::function<void()> onClick, const QImage& picture = {});

    // The application icon as the file:// URI every notification names:
    // servers read an icon from the desktop's icon theme or from a file, not
    // from inside this program. Written at the first call into the session's
    // runtime folder; empty when that fails.
    QString applicationIconUri();

    // How many clickable notifications stay clickable at most, counted in the
    // order they were posted: those with a handler, and those with a file
    // (which hold only its path).
    static constexpr qsizetype maxRemembered = 16;
    static constexpr qsizetype maxRememberedFiles = 256;

private:
    // The server's id of one of our clickable notifications, and when it was posted.
    struct Posted {
        quint64 sequence;
        quint32 id;
    };

    void open(quint32 id, const QString& actionKey);
    void checkServer();
    void post(const QString& title, const QString& body, const QImage& picture, std::function<void()> onClick,
              bool holdsFile);
    void remember(QList<Posted>& list, Posted posted, qsizetype bound);
    void forget(quint32 id);

    const FileRouter& files_;
    DesktopNotifications notifications_;
    QHash<quint32, std::function<void()>> clickActions_; // by the server's id of our notification
    // Those ids in posting order, oldest first; the server's answers may come
    // back in another order.
    QList<Posted> rememberedHandlers_;
    QList<Posted> rememberedFiles_;
    quint64 postCount_ = 0;
    bool checkServerOnFirstPost_ = false;
    std::optional<QString> applicationIconUri_;
};
