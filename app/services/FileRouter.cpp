#include "app/services/FileRouter.h"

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

void FileRouter::open(const QString& path) const {
    const Handler& handler = destinationFor(path) == Destination::recordingResult ? recordingResult_ : editor_;
    if (handler) {
        handler(path);
        return;
    }
    SystemLog::write(std::string("no window to open ") + path.toStdString() + " in yet");
}
