#pragma once

#include <optional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "app/editor/Annotation.h"
#include "app/editor/EditorState.h"

// The model behind one editor window: the bitmap being marked up, its pixel
// scale, the undoable state (annotations and crop) with an unlimited history,
// and the file it was last saved to. It knows nothing of views, dialogs or the
// clipboard: each observable field has a change signal, emitted synchronously
// after every change, and changed() follows every one of them. What the
// window's controls have chosen (tool, colours, width, text panel, status
// message) is EditorDrawingSettings; Save, Save As and Copy are the window
// controller's (EditorOutput).
//
// Coordinates are image space: pixels of the base image, origin at its
// bottom-left corner, y up. Main thread only.
class EditorDocument : public QObject {
    Q_OBJECT
public:
    // pixelScale is the pixels per point of the image's screen or file (below 1
    // counts as 1); fileURL the file the image came from or was saved to.
    EditorDocument(QImage image, double pixelScale, std::optional<QString> fileURL = std::nullopt);
    ~EditorDocument() override;

    // ── constant ──
    const QImage& baseImage() const noexcept { return baseImage_; }
    double pixelScale() const noexcept { return pixelScale_; }

    // ── undoable state and history ──
    const EditorState& state() const noexcept { return state_; }
    const std::vector<EditorState>& undoStack() const noexcept { return undoStack_; }
    const std::vector<EditorState>& redoStack() const noexcept { return redoStack_; }

    // Appends the annotation to a copy of the state and commits it.
    void add(Annotation annotation);
    // The only way the state changes besides undo and redo. A state equal to
    // the current one changes nothing; else the current state goes on the undo
    // stack, the redo stack empties and the document counts as edited.
    void commit(EditorState newState);
    void undo();
    void redo();

    // ── file ──
    const std::optional<QString>& fileURL() const noexcept { return fileURL_; }
    bool hasUnsavedChanges() const noexcept { return hasUnsavedChanges_; }
    // The flattened image was written to path: it becomes the file and the
    // changes count as saved.
    void markSaved(const QString& path);
    // The same for a write that began at state saved: changes made since then
    // (the state differs) still count as unsaved.
    void markSaved(const QString& path, const EditorState& saved);
    // The flattened image of the current state went to the clipboard.
    void markCopied();
    // Whether the picture as it is now exists outside this window: it was
    // saved (or is the file it came from) or copied, possibly before edits
    // that were undone since. Closing asks about a picture that is not kept.
    bool isKept() const noexcept { return state_ == savedState_ || state_ == copiedState_; }

    // The crop of the base image with every annotation drawn on it, at the base
    // image's resolution; none if the bitmap cannot be made.
    std::optional<QImage> renderImage() const;

signals:
    void stateChanged();
    void undoStackChanged();
    void redoStackChanged();
    void fileURLChanged(const std::optional<QString>& fileURL);
    void hasUnsavedChangesChanged(bool unsaved);
    // After every commit, undo and redo, once the new state is in place (what
    // automatic copying follows).
    void edited();
    // After any of the above.
    void changed();

private:
    void setState(EditorState state);
    void setFileURL(std::optional<QString> url);
    void setHasUnsavedChanges(bool unsaved);
    void afterEdit();

    const QImage baseImage_;
    const double pixelScale_;
    EditorState state_;
    std::vector<EditorState> undoStack_;
    std::vector<EditorState> redoStack_;
    std::optional<QString> fileURL_;
    bool hasUnsavedChanges_ = false;
    // The last states saved and copied, if any.
    std::optional<EditorState> savedState_;
    std::optional<EditorState> copiedState_;
};
