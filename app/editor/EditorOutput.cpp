#include "app/editor/EditorOutput.h"

#include <utility>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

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

} // namespace

EditorOutput::EditorOutput(EditorDocument& document, EditorDrawingSettings& drawing, AppSettings& settings,
                           QObject* parent)
    : QObject(parent), document_(document), drawing_(drawing), settings_(settings) {
    connect(&document_, &EditorDocument::edited, this, &EditorOutput::copyAfterEdit);
}

EditorOutput::~EditorOutput() {
    if (saver_.joinable()) saver_.join();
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

// Flattening, encoding and writing run on a thread of their own from copies (the
// base image and the state are shared values); the window keeps drawing
// meanwhile. Starting the thread hands it its copies, and joining it hands the
// result back: no other memory is shared. The thread's last step posts
// finishWrite to this object, which lives until the thread is joined (the
// destructor waits), so a window closed while saving still gets its file.
void EditorOutput::write(const QString& path) {
    if (saving_) {
        pendingPath_ = path; // written once the running save is done, with the state of then
        return;
    }
    saving_ = true;
    savingPath_ = path;
    savingState_ = document_.state();
    drawing_.setStatusMessage(QStringLiteral("Saving %1…").arg(QFileInfo(path).fileName()));
    saver_ =
        std::thread([this, base = document_.baseImage(), state = savingState_, scale = document_.pixelScale(), path] {
            // Saving thread. Below the window in priority (on Linux the nice value is the thread's
            // own, and the encoder's helper threads inherit it), so that on a busy machine the
            // scheduler still lets the window draw while this runs.
            ::setpriority(PRIO_PROCESS, 0, 10);
            const auto image = AnnotationRenderer::renderImage(base, state);
            savingError_ = image ? OutputManager::write(*image, scale, path) : OutputError::encodingFailed();
            QMetaObject::invokeMethod(this, &EditorOutput::finishWrite, Qt::QueuedConnection);
        });
}

void EditorOutput::finishWrite() {
    saver_.join(); // it has posted this as its last step
    const std::optional<OutputError> error = std::exchange(savingError_, std::nullopt);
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
