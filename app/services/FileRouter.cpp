#include "app/services/FileRouter.h"

#include <string>

#include <QFileInfo>

#include "platform/SystemLog.h"

FileRouter::Destination FileRouter::destinationFor(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"mp4" || extension == u"mov" || extension == u"m4v") return Destination::recordingResult;
    return Destination::editor;
}

void FileRouter::setHandlers(Handler recordingResult, Handler editor) {
    recordingResult_ = std::move(recordingResult);
    editor_ = std::move(editor);
}

void FileRouter::open(const QString& path) const { open(QStringList{path}); }

void FileRouter::open(const QStringList& paths) const {
    QStringList forResult, forEditor;
    for (const QString& path : paths)
        (destinationFor(path) == Destination::recordingResult ? forResult : forEditor) << path;
    const auto hand = [](const Handler& handler, const QStringList& group) {
        if (group.isEmpty()) return;
        if (handler) {
            handler(group);
            return;
        }
        for (const QString& path : group)
            SystemLog::write(std::string("no window to open ") + path.toStdString() + " in yet");
    };
    hand(recordingResult_, forResult);
    hand(editor_, forEditor);
}
