#include "app/editor/EditorDocument.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFileInfo>

#include "app/editor/AnnotationRenderer.h"
#include "app/editor/CanvasGestures.h"
#include "app/editor/SavePanel.h"
#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"
#include "core/FileNaming.h"

namespace {

EditorDocument::ImageCopier& imageCopier() {
    static EditorDocument::ImageCopier copier;
    return copier;
}

double effectiveScale(double pixelScale) { return std::isfinite(pixelScale) ? std::max(1.0, pixelScale) : 1.0; }

} // namespace

EditorDocument::EditorDocument(QImage image, double pixelScale, std::optional<QString> fileURL, AppSettings* settings,
                               QObject* parent)
    : QObject(parent), baseImage_(std::move(image)), pixelScale_(effectiveScale(pixelScale)),
      settings_(settings ? *settings : AppSettings::shared()), state_{{},
                                                                      {0, 0, static_cast<double>(baseImage_.width()),
                                                                       static_cast<double>(baseImage_.height())}},
      fileURL_(std::move(fileURL)) {}

EditorDocument::~EditorDocument() = default;

template <class T, class Signal>
void EditorDocument::assign(T& field, T value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*signal)(field);
    emit changed();
}

// ── history ──

void EditorDocument::add(Annotation annotation) {
    EditorState next = state_;
    next.annotations = next.annotations.appending(std::move(annotation));
    commit(std::move(next));
}

void EditorDocument::commit(EditorState newState) {
    if (newState == state_) return;
    undoStack_.push_back(state_);
    const bool hadRedo = !redoStack_.empty();
    redoStack_.clear();
    emit undoStackChanged();
    if (hadRedo) emit redoStackChanged();
    setState(std::move(newState));
    afterEdit();
}

void EditorDocument::undo() {
    if (undoStack_.empty()) return;
    EditorState previous = std::move(undoStack_.back());
    undoStack_.pop_back();
    redoStack_.push_back(state_);
    emit undoStackChanged();
    emit redoStackChanged();
    setState(std::move(previous));
    afterEdit();
}

void EditorDocument::redo() {
    if (redoStack_.empty()) return;
    EditorState next = std::move(redoStack_.back());
    redoStack_.pop_back();
    undoStack_.push_back(state_);
    emit redoStackChanged();
    emit undoStackChanged();
    setState(std::move(next));
    afterEdit();
}

void EditorDocument::setState(EditorState state) {
    state_ = std::move(state);
    emit stateChanged();
    emit changed();
}

// With automatic copying on, the clipboard always holds the latest flattened
// image, after undo and redo too.
void EditorDocument::afterEdit() {
    setHasUnsavedChanges(true);
    if (!settings_.autoCopy.value()) return;
    if (imageCopier()) {
        if (const auto image = renderImage()) copyImage(*image);
        return;
    }
    // Flattened only when another program pastes: the state and the base
    // image are shared values, so holding them costs pointers.
    OutputManager::copyToClipboard(
        [base = baseImage_, state = state_] { return AnnotationRenderer::renderImage(base, state).value_or(QImage()); },
        pixelScale_);
}

// ── plain fields ──

void EditorDocument::setFileURL(std::optional<QString> url) {
    assign(fileURL_, std::move(url), &EditorDocument::fileURLChanged);
}
void EditorDocument::setHasUnsavedChanges(bool unsaved) {
    assign(hasUnsavedChanges_, unsaved, &EditorDocument::hasUnsavedChangesChanged);
}
void EditorDocument::setTool(EditorTool tool) { assign(tool_, tool, &EditorDocument::toolChanged); }
void EditorDocument::setPenColor(PaletteColor color) { assign(penColor_, color, &EditorDocument::penColorChanged); }
void EditorDocument::setHighlighterColor(PaletteColor color) {
    assign(highlighterColor_, color, &EditorDocument::highlighterColorChanged);
}
void EditorDocument::setLineWidth(double width) { assign(lineWidth_, width, &EditorDocument::lineWidthChanged); }
void EditorDocument::setShowTextPanel(bool shown) {
    assign(showTextPanel_, shown, &EditorDocument::showTextPanelChanged);
}
void EditorDocument::setRecognizing(bool recognizing) {
    assign(isRecognizing_, recognizing, &EditorDocument::isRecognizingChanged);
}
void EditorDocument::setStatusMessage(std::optional<QString> message) {
    assign(statusMessage_, std::move(message), &EditorDocument::statusMessageChanged);
}

void EditorDocument::setTextBlocks(std::vector<TextBlock> blocks) {
    if (blocks == textBlocks_) return;
    textBlocks_ = std::move(blocks);
    emit textBlocksChanged();
    emit changed();
}

void EditorDocument::setSelectedBlockIDs(std::set<QUuid> ids) {
    if (ids == selectedBlockIDs_) return;
    selectedBlockIDs_ = std::move(ids);
    emit selectedBlockIDsChanged();
    emit changed();
}

PaletteColor EditorDocument::currentColor() const noexcept {
    return tool_ == EditorTool::highlighter ? highlighterColor_ : penColor_;
}

void EditorDocument::setCurrentColor(PaletteColor color) {
    if (tool_ == EditorTool::highlighter)
        setHighlighterColor(color);
    else
        setPenColor(color);
}

double EditorDocument::pixelLineWidth() const noexcept {
    return (tool_ == EditorTool::highlighter ? lineWidth_ * 4 : lineWidth_) * pixelScale_;
}

// ── text ──

std::vector<TextBlock> EditorDocument::visibleBlocks() const {
    std::vector<TextBlock> visible;
    for (const TextBlock& block : textBlocks_)
        if (CanvasGestures::intersects(block.rect, state_.crop)) visible.push_back(block);
    return visible;
}

void EditorDocument::toggleSelection(const TextBlock& block) {
    std::set<QUuid> ids = selectedBlockIDs_;
    if (!ids.erase(block.id)) ids.insert(block.id);
    setSelectedBlockIDs(std::move(ids));
}

void EditorDocument::toggleTextPanel() {
    setShowTextPanel(!showTextPanel_);
    if (showTextPanel_) {
        setTool(EditorTool::text);
        startTextRecognition();
    } else if (tool_ == EditorTool::text) {
        setTool(EditorTool::pen);
    }
}

void EditorDocument::startTextRecognition() {}

// ── output ──

std::optional<QImage> EditorDocument::renderImage() const {
    return AnnotationRenderer::renderImage(baseImage_, state_);
}

void EditorDocument::copyImage(const QImage& image) const {
    if (const ImageCopier& copier = imageCopier())
        copier(image, pixelScale_);
    else
        OutputManager::copyToClipboard(image, pixelScale_);
}

void EditorDocument::write(const QString& path) {
    const auto image = renderImage();
    if (!image) return;
    if (const auto error = OutputManager::write(*image, pixelScale_, path)) {
        setStatusMessage(QStringLiteral("Save failed: ") + error->description);
        return;
    }
    setFileURL(path);
    setHasUnsavedChanges(false);
    setStatusMessage(QStringLiteral("Saved ") + QFileInfo(path).fileName());
}

void EditorDocument::saveAs() {
    SavePanelRequest request;
    if (fileURL_) {
        const QFileInfo file(*fileURL_);
        request.folder = file.absolutePath();
        // A GIF, WebP or BMP is saved as a PNG beside it, never as PNG bytes under its own name.
        request.proposedName = OutputManager::writesFormatOf(*fileURL_)
                                   ? file.fileName()
                                   : file.completeBaseName() + QStringLiteral(".png");
    } else {
        request.folder = settings_.saveFolder.value();
        request.proposedName = QString::fromStdString(FileNaming::fileName(
            FileNaming::screenshotPrefix, FileNaming::Clock::now(), "png", FileNaming::currentTimeZone()));
    }
    if (const auto path = SavePanel::run(request)) write(*path);
}

void EditorDocument::save() {
    // A file of a format we cannot write (an animated GIF, say) is not replaced: Save asks where
    // to put the PNG instead.
    if (fileURL_ && OutputManager::writesFormatOf(*fileURL_))
        write(*fileURL_);
    else
        saveAs();
}

void EditorDocument::copy() {
    const auto image = renderImage();
    if (!image) return;
    copyImage(*image);
    setStatusMessage(QStringLiteral("Copied to clipboard"));
}

EditorDocument::ImageCopier EditorDocument::setImageCopier(ImageCopier copier) {
    return std::exchange(imageCopier(), std::move(copier));
}
