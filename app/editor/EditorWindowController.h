#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include "app/editor/DocumentText.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorOutput.h"
#include "app/editor/RecognizedText.h"
#include "app/services/Screen.h"
#include "core/Geometry.h"

class EditorCanvasView;
class EditorDocument;
class EditorWindows;
class EditorView;
class EditorWindow;
class QKeyEvent;

// One editor window per document: holds the document with the window's
// drawing settings and recognised text, builds, places and titles the window,
// and runs the editor's commands (the toolbar's Copy, Save and Save As and the
// command keys; the dialogs and the clipboard are reached from here, through
// EditorOutput, never from the models). Made and kept by EditorWindows until
// its window closes. Closing asks Save / Discard / Cancel only when the
// picture as it is exists nowhere else (neither saved nor copied). Main thread.
class EditorWindowController : public QObject {
    Q_OBJECT
public:
    ~EditorWindowController() override;

    EditorDocument& document() const { return *document_; }
    EditorDrawingSettings& drawing() { return drawing_; }
    RecognizedText& text() { return text_; }
    // Reading, copying and blacking out the text in the image.
    DocumentText& documentText() { return documentText_; }
    EditorOutput& output() { return *output_; }
    EditorWindow& window() const { return *window_; }
    EditorView& view() const { return *view_; }
    EditorCanvasView* canvas() const;

    // The window's first content size: the image at its point size plus room
    // for the toolbar and status line, at least 760 × 420, at most 0.85 of the
    // screen's visible area (1224 × 765 without a screen).
    static Size initialContentSize(QSize imagePixels, double pixelScale, std::optional<Size> visibleFrameSize);

    // Runs the editor's command for the key (if perform), answering whether it
    // is one: Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y, Ctrl+C, Ctrl+S, Ctrl+Shift+S, Ctrl+W.
    bool handleKeyEquivalent(const QKeyEvent& event, bool perform);

    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 360;
    static constexpr int cascadeOffset = 24;

private:
    friend class EditorWindows;
    // Builds and places the window on screen (or centred on the desktop),
    // stepped from the last editor opened on the same screen; does not show it.
    EditorWindowController(EditorWindows& windows, std::unique_ptr<EditorDocument> document,
                           const std::optional<Screen>& screen);

    // Whether the window may close: yes when the picture is kept, else as the
    // person answers (Save keeps it open when saving does not happen).
    bool mayClose();
    bool closeWhenSaved_ = false; // Save was chosen on closing: close when it has written
    void windowWillClose();
    void updateTitle();
    void place(const std::optional<Screen>& screen);

    EditorWindows& windows_;
    std::unique_ptr<EditorDocument> document_;
    EditorDrawingSettings drawing_;
    RecognizedText text_;
    DocumentText documentText_{*document_, drawing_, text_};
    std::unique_ptr<EditorOutput> output_;
    std::unique_ptr<EditorWindow> window_;
    EditorView* view_ = nullptr;
    bool isOpen_ = true; // until the window closes
};
