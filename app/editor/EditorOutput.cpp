#include "app/editor/EditorOutput.h"

#include <utility>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "app/editor/AnnotationRenderer.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/SavePanel.h"
#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"
#include "core/FileNaming.h"

namespace {

EditorOutput::ImageCopier& imageCopier() {
    static EditorOutput::ImageCopier copier;
    return copier;
}

// The threads that save, apart from Qt's global pool because they run at a lower priority.
// Owned by the application, whose end waits for a save under way. Main thread.
QThreadPool* savingPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) pool = new QThreadPool(QCoreApplication::instance());
    return pool;
}

} // namespace

EditorOutput::EditorOutput(EditorDocument& document, EditorDrawingSettings& drawing, AppSettings& settings,
                           QObject* parent)
    : QObject(parent), document_(document), drawing_(drawing), settings_(settings) {
    connect(&document_, &EditorDocument::edited, this, &EditorOutput::copyAfterEdit);
    connect(&watcher_, &QFutureWatcher<std::optional<OutputError>>::finished, this, &EditorOutput::finishWrite);
}

// With automatic copying on, the clipboard always holds the latest flattened
// image, after undo and redo too.
void EditorOutput::copyAfterEdit() {
    if (!settings_.autoCopy.value()) return;
    document_.markCopied();
    if (imageCopier()) {
        if (const auto image = document_.renderImage()) copyImage(*image);
        return;
    }
    // Flattened only when another program pastes: the state and the base
    // image are shared values, so holding them costs pointers.
    OutputManager::copyToClipboard(
        [base = document_.baseImage(), state = document_.state()] {
            return AnnotationRenderer::renderImage(base, state).value_or(QImage());
        },
        document_.pixelScale());
}

void EditorOutput::copyImage(const QImage& image) const {
    if (const ImageCopier& copier = imageCopier())
        copier(image, document_.pixelScale());
    else
        OutputManager::copyToClipboard(image, document_.pixelScale());
}

// Flattening, encoding and writing run on a pool thread from copies (the base
// image and the state are shared values); the window keeps drawing meanwhile.
// The result comes back to the main thread through the watcher. A window closed
// while saving still gets its file: the task holds everything it needs, and the
// application waits for the pool before it ends.
void EditorOutput::write(const QString& path) {
    if (saving_) {
        pendingPath_ = path; // written once the running save is done, with the state of then
        return;
    }
    saving_ = true;
    savingPath_ = path;
    savingState_ = document_.state();
    drawing_.setStatusMessage(QStringLiteral("Saving %1…").arg(QFileInfo(path).fileName()));
    watcher_.setFuture(
        QtConcurrent::run(savingPool(),
                          [base = document_.baseImage(), state = savingState_, scale = document_.pixelScale(),
                           path]() -> std::optional<OutputError> {
                              // Saving pool thread. Below the window in priority (on Linux the nice value is the
                              // thread's own, and the encoder's helper threads inherit it), so that on a busy
                              // machine the scheduler still lets the window draw while this runs.
                              ::setpriority(PRIO_PROCESS, 0, 10);
                              const auto image = AnnotationRenderer::renderImage(base, state);
                              if (!image) return OutputError::encodingFailed();
                              return OutputManager::write(*image, scale, path);
                          }));
}

void EditorOutput::finishWrite() {
    const std::optional<OutputError> error = watcher_.result();
    const QString path = std::exchange(savingPath_, QString());
    saving_ = false;
    if (error) {
        drawing_.setStatusMessage(QStringLiteral("Save failed: ") + error->description);
    } else {
        document_.markSaved(path, savingState_);
        drawing_.setStatusMessage(QStringLiteral("Saved ") + QFileInfo(path).fileName());
    }
    savingState_ = {};
    if (auto next = std::exchange(pendingPath_, std::nullopt)) write(*next);
    emit writeFinished();
}

void EditorOutput::saveAs() {
    SavePanelRequest request;
    if (const auto& file = document_.fileURL()) {
        const QFileInfo info(*file);
        request.folder = info.absolutePath();
        // A GIF (read, not written) is saved as a PNG beside it, never as PNG bytes under its own name.
        request.proposedName =
            OutputManager::writesFormatOf(*file) ? info.fileName() : info.completeBaseName() + QStringLiteral(".png");
    } else {
        request.folder = settings_.saveFolder.value();
        request.proposedName = QString::fromStdString(FileNaming::fileName(
            FileNaming::screenshotPrefix, FileNaming::Clock::now(), "png", FileNaming::currentTimeZone()));
    }
    // A name whose format we do not write gets ".png", never PNG bytes under another format's name.
    if (const auto path = SavePanel::run(request)) write(OutputManager::withWritableExtension(*path));
}

void EditorOutput::save() {
    // A file of a format we cannot write (an animated GIF, say) is not replaced: Save asks where
    // to put the PNG instead.
    const auto& file = document_.fileURL();
    if (file && OutputManager::writesFormatOf(*file))
        write(*file);
    else
        saveAs();
}

void EditorOutput::copy() {
    const auto image = document_.renderImage();
    if (!image) return;
    copyImage(*image);
    document_.markCopied();
    drawing_.setStatusMessage(QStringLiteral("Copied to clipboard"));
}

EditorOutput::ImageCopier EditorOutput::setImageCopier(ImageCopier copier) {
    return std::exchange(imageCopier(), std::move(copier));
}
