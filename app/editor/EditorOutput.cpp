#include "app/editor/EditorOutput.h"

#include <utility>

#include <QFileInfo>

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

// With automatic copying on, the clipboard always holds the latest flattened
// image, after undo and redo too.
void EditorOutput::copyAfterEdit() {
    if (!settings_.autoCopy.value()) return;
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

void EditorOutput::write(const QString& path) {
    const auto image = document_.renderImage();
    if (!image) return;
    if (const auto error = OutputManager::write(*image, document_.pixelScale(), path)) {
        drawing_.setStatusMessage(QStringLiteral("Save failed: ") + error->description);
        return;
    }
    document_.markSaved(path);
    drawing_.setStatusMessage(QStringLiteral("Saved ") + QFileInfo(path).fileName());
}

void EditorOutput::saveAs() {
    SavePanelRequest request;
    if (const auto& file = document_.fileURL()) {
        const QFileInfo info(*file);
        request.folder = info.absolutePath();
        // A GIF, WebP or BMP is saved as a PNG beside it, never as PNG bytes under its own name.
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
    drawing_.setStatusMessage(QStringLiteral("Copied to clipboard"));
}

EditorOutput::ImageCopier EditorOutput::setImageCopier(ImageCopier copier) {
    return std::exchange(imageCopier(), std::move(copier));
}
