#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>

#include "app/editor/Annotation.h"
#include "app/editor/EditorState.h"
#include "app/editor/EditorTool.h"
#include "app/editor/PaletteColor.h"
#include "app/editor/TextBlock.h"

class AppSettings;

// The model behind one editor window: the bitmap being marked up, its pixel
// scale, the undoable state (annotations and crop) with an unlimited history,
// the drawing settings, the file it was last saved to, the text-recognition
// results with their selection, and a one-line status message. It knows
// nothing of views: each observable field has a change signal, emitted
// synchronously after every change, and changed() follows every one of them.
//
// Coordinates are image space: pixels of the base image, origin at its
// bottom-left corner, y up. Main thread only.
class EditorDocument : public QObject {
    Q_OBJECT
public:
    // pixelScale is the pixels per point of the image's screen or file (below 1
    // counts as 1); fileURL the file the image came from or was saved to.
    // settings: the store read for automatic copying and the save folder (the
    // shared one when null).
    EditorDocument(QImage image, double pixelScale, std::optional<QString> fileURL = std::nullopt,
                   AppSettings* settings = nullptr, QObject* parent = nullptr);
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
    // stack, the redo stack empties and the after-edit step runs.
    void commit(EditorState newState);
    void undo();
    void redo();

    // ── file ──
    const std::optional<QString>& fileURL() const noexcept { return fileURL_; }
    bool hasUnsavedChanges() const noexcept { return hasUnsavedChanges_; }

    // ── drawing settings (not edits: no history, no unsaved flag) ──
    EditorTool tool() const noexcept { return tool_; }
    void setTool(EditorTool tool);
    PaletteColor penColor() const noexcept { return penColor_; }
    void setPenColor(PaletteColor color);
    PaletteColor highlighterColor() const noexcept { return highlighterColor_; }
    void setHighlighterColor(PaletteColor color);
    // Points; the slider offers 1 to 20.
    double lineWidth() const noexcept { return lineWidth_; }
    void setLineWidth(double width);

    // The highlighter's colour slot while the highlighter is the tool, else the
    // pen's (shapes use the pen colour).
    PaletteColor currentColor() const noexcept;
    void setCurrentColor(PaletteColor color);
    // The width, in image pixels, of a new stroke or shape: lineWidth (×4 for
    // the highlighter) × pixelScale.
    double pixelLineWidth() const noexcept;

    // ── text recognition ──
    bool showTextPanel() const noexcept { return showTextPanel_; }
    void setShowTextPanel(bool shown);
    bool isRecognizing() const noexcept { return isRecognizing_; }
    void setRecognizing(bool recognizing);
    const std::vector<TextBlock>& textBlocks() const noexcept { return textBlocks_; }
    void setTextBlocks(std::vector<TextBlock> blocks);
    const std::set<QUuid>& selectedBlockIDs() const noexcept { return selectedBlockIDs_; }
    void setSelectedBlockIDs(std::set<QUuid> ids);
    // The blocks, in order, whose rectangle meets the current crop.
    std::vector<TextBlock> visibleBlocks() const;
    void toggleSelection(const TextBlock& block);
    // Shows or hides the text panel. Showing it selects the text tool and starts
    // recognition; hiding it while the text tool is current returns to the pen.
    void toggleTextPanel();

    // ── status line ──
    const std::optional<QString>& statusMessage() const noexcept { return statusMessage_; }
    void setStatusMessage(std::optional<QString> message);

    // ── output ──
    // The crop of the base image with every annotation drawn on it, at the base
    // image's resolution; none if the bitmap cannot be made.
    std::optional<QImage> renderImage() const;
    // Flattens and writes to path (format by extension), reporting in the status
    // message; on success path becomes the file and the changes count as saved.
    void write(const QString& path);
    // Asks for a location (PNG or JPEG) and writes there; cancelling changes nothing.
    void saveAs();
    // The commands of the toolbar and the command keys.
    void save();
    void copy();

    // Where flattened images go on Copy and automatic copying: the clipboard
    // (OutputManager::copyToClipboard) unless replaced. Tests without a display
    // replace it. Returns the previous one; an empty copier restores the default.
    using ImageCopier = std::function<void(const QImage& image, double pixelScale)>;
    static ImageCopier setImageCopier(ImageCopier copier);

signals:
    void stateChanged();
    void undoStackChanged();
    void redoStackChanged();
    void fileURLChanged(const std::optional<QString>& fileURL);
    void hasUnsavedChangesChanged(bool unsaved);
    void toolChanged(EditorTool tool);
    void penColorChanged(PaletteColor color);
    void highlighterColorChanged(PaletteColor color);
    void lineWidthChanged(double width);
    void showTextPanelChanged(bool shown);
    void isRecognizingChanged(bool recognizing);
    void textBlocksChanged();
    void selectedBlockIDsChanged();
    void statusMessageChanged(const std::optional<QString>& message);
    // After any of the above.
    void changed();

private:
    template <class T, class Signal>
    void assign(T& field, T value, Signal signal);
    void setState(EditorState state);
    void setFileURL(std::optional<QString> url);
    void setHasUnsavedChanges(bool unsaved);
    void afterEdit();
    void copyImage(const QImage& image) const;
    // Where text recognition starts when the panel opens; it is filled in
    // together with the recognizer and does nothing until then.
    void startTextRecognition();

    const QImage baseImage_;
    const double pixelScale_;
    AppSettings& settings_;
    EditorState state_;
    std::vector<EditorState> undoStack_;
    std::vector<EditorState> redoStack_;
    std::optional<QString> fileURL_;
    bool hasUnsavedChanges_ = false;
    EditorTool tool_ = EditorTool::pen;
    PaletteColor penColor_ = PaletteColor::red;
    PaletteColor highlighterColor_ = PaletteColor::yellow;
    double lineWidth_ = 4.0;
    bool showTextPanel_ = false;
    bool isRecognizing_ = false;
    std::vector<TextBlock> textBlocks_;
    std::set<QUuid> selectedBlockIDs_;
    std::optional<QString> statusMessage_;
};
