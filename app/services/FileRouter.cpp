/*
 * Splits files between the recording-result and editor handlers by extension. It works on the
 * system's byte names, so names that are not UTF-8 pass through intact.
 */
#include "app/services/FileRouter.h"

#include <string>

#include <QFile>
#include <QFileInfo>

#include "platform/SystemLog.h"

FileRouter::Destination FileRouter::destinationFor(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    // Only the suffix after the last dot counts: clip.MOV goes to the result window, and
    // clip.mov.png goes to the editor.
    if (extension == u"mp4" || extension == u"mov" || extension == u"m4v") return Destination::recordingResult;
    return Destination::editor;
}

void FileRouter::setHandlers(Handler recordingResult, Handler editor) {
    recordingResult_ = std::move(recordingResult);
    editor_ = std::move(editor);
}

void FileRouter::open(const QString& path) const { open(QStringList{path}); }

void FileRouter::open(const QStringList& paths) const {
    QList<QByteArray> localPaths;
    localPaths.reserve(paths.size());
    for (const QString& path : paths) localPaths << QFile::encodeName(path);
    openLocal(localPaths);
}

void FileRouter::openLocal(const QList<QByteArray>& localPaths) const {
    QList<QByteArray> forResult, forEditor;
    // Files keep their relative order within each group, and the result group is handed over
    // before the editor group.
    for (const QByteArray& localPath : localPaths)
        (destinationFor(QFile::decodeName(localPath)) == Destination::recordingResult ? forResult : forEditor)
            << localPath;
    const auto hand = [](const Handler& handler, const QList<QByteArray>& group) {
        if (group.isEmpty()) return;
        // An empty group calls nothing, and an unset handler only logs each file.
        if (handler) {
            handler(group);
            return;
        }
        for (const QByteArray& localPath : group)
            SystemLog::write("no window to open " + localPath.toStdString() + " in yet");
    };
    hand(recordingResult_, forResult);
    hand(editor_, forEditor);
}
