#include "app/services/FileRouter.h"

#include <QFileInfo>

#include "platform/SystemLog.h"

namespace FileRouter {

namespace {

Handler& handlerFor(Destination destination) {
    static Handler recordingResult;
    static Handler editor;
    return destination == Destination::recordingResult ? recordingResult : editor;
}

} // namespace

Destination destinationFor(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"mp4" || extension == u"mov" || extension == u"m4v") return Destination::recordingResult;
    return Destination::editor;
}

void setHandlers(Handler recordingResult, Handler editor) {
    handlerFor(Destination::recordingResult) = std::move(recordingResult);
    handlerFor(Destination::editor) = std::move(editor);
}

void open(const QString& path) {
    const Destination destination = destinationFor(path);
    if (const Handler& handler = handlerFor(destination)) {
        handler(path);
        return;
    }
    SystemLog::write(std::string("no window to open ") + path.toStdString() + " in yet");
}

} // namespace FileRouter
