/*
 * Holds the base image and the undoable state, and moves whole EditorState copies between the
 * current state and two stacks through commit, undo and redo. Each of these emits the stack
 * signals, then, through setState, stateChanged and changed, and then afterEdit sets the unsaved
 * flag and emits edited. Saving and copying record the state they cover, which isKept compares
 * against.
 */
#include "app/editor/EditorDocument.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/editor/AnnotationRenderer.h"

namespace {

// Non-finite scales and scales below 1 become 1: 0.5 gives 1, NaN gives 1, and 2 stays 2.
double effectiveScale(double pixelScale) { return std::isfinite(pixelScale) ? std::max(1.0, pixelScale) : 1.0; }

} // namespace

// The first state has no annotations and a crop covering the whole image.
EditorDocument::EditorDocument(QImage image, double pixelScale, std::optional<QString> fileURL)
    : baseImage_(std::move(image)),
      pixelScale_(effectiveScale(pixelScale)), state_{{},
                                                      {0, 0, static_cast<double>(baseImage_.width()),
                                                       static_cast<double>(baseImage_.height())}},
      fileURL_(std::move(fileURL)) {
    // A picture that came from a file (or was saved on capture) is kept there.
    if (fileURL_) savedState_ = state_;
}

EditorDocument::~EditorDocument() = default;

// ── history ──

void EditorDocument::add(Annotation annotation) {
    EditorState next = state_;
    next.annotations = next.annotations.appending(std::move(annotation));
    commit(std::move(next));
}

void EditorDocument::commit(EditorState newState) {
    // An equal state adds no history, so a gesture that changed nothing leaves no undo step.
    if (newState == state_) return;
    undoStack_.push_back(state_);
    const bool hadRedo = !redoStack_.empty();
    redoStack_.clear();
    emit undoStackChanged();
    // redoStackChanged is emitted only if the clear actually removed entries.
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

void EditorDocument::afterEdit() {
    // Every edit sets the flag, even an undo back to the saved state; isKept compares states
    // directly instead.
    setHasUnsavedChanges(true);
    emit edited();
}

// ── file ──

void EditorDocument::setFileURL(std::optional<QString> url) {
    if (fileURL_ == url) return;
    fileURL_ = std::move(url);
    emit fileURLChanged(fileURL_);
    emit changed();
}

void EditorDocument::setHasUnsavedChanges(bool unsaved) {
    if (hasUnsavedChanges_ == unsaved) return;
    hasUnsavedChanges_ = unsaved;
    emit hasUnsavedChangesChanged(unsaved);
    emit changed();
}

void EditorDocument::markSaved(const QString& path) {
    setFileURL(path);
    savedState_ = state_;
    setHasUnsavedChanges(false);
}

// Records the state only; no signal is emitted.
void EditorDocument::markCopied() { copiedState_ = state_; }

void EditorDocument::markSaved(const QString& path, const EditorState& saved) {
    setFileURL(path);
    savedState_ = saved;
    // If the state moved on while the write ran, the document still counts as unsaved.
    setHasUnsavedChanges(!(state_ == saved));
}

std::optional<QImage> EditorDocument::renderImage() const {
    return AnnotationRenderer::renderImage(baseImage_, state_);
}
