/*
 * Shows a file selected in the desktop's file manager by calling ShowItems on the session bus, and
 * opens the file's folder instead when that cannot happen. Without a bus connection the folder
 * opens at once. Otherwise the call goes out asynchronously, and a watcher opens the folder if the
 * call answers with an error or runs past its ten-second wait.
 */
#include "app/recording/FolderReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/SystemLog.h"

namespace FolderReveal {

void showInFolder(const QString& path) {
    // The folder holding the file, e.g. /home/u/a.mp4 gives /home/u; both fallbacks open this
    // folder.
    const QString folder = QFileInfo(path).absolutePath();
    const auto openFolder = [folder] {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            SystemLog::write("nothing on this desktop opens the folder " + folder.toStdString());
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the empty string passes no startup id.
    // FullyEncoded turns a space into %20.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    // The file manager may have to start first: give it a while, but never the UI thread's time.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        // deleteLater rather than delete, because this runs inside the watcher's own signal and
        // the lines below still read it.
        watcher->deleteLater();
        if (watcher->isError()) {
            SystemLog::write("no file manager showed the file (" + watcher->error().message().toStdString() +
                             "); opening its folder");
            openFolder();
        }
    });
}

} // namespace FolderReveal
