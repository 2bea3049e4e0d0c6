#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorOutput.h"
#include "app/editor/RecognizedText.h"
#include "app/services/Screen.h"
#include "core/Geometry.h"

class EditorCanvasView;
class EditorDocument;
class EditorView;
class EditorWindow;
class QKeyEvent;

// One editor window per document: holds the document with the window's
// drawing settings and recognised text, builds, places and titles the window,
// runs the editor's commands (the toolbar's Copy, Save and Save As and the
// command keys; the dialogs and the clipboard are reached from here, through
// EditorOutput, never from the models), and keeps the class-wide list of open
// editors, which alone keeps a controller (and so its window and document)
// alive until its window closes. Closing does not ask about unsaved changes.
// Main thread.
class EditorWindowController : public QObject {
    Q_OBJECT
public:
    // Builds and places the window on screen (or centred on the desktop); does
    // not show it.
    EditorWindowController(std::unique_ptr<EditorDocument> document, const std::optional<Screen>& screen);
    ~EditorWindowController() override;

    EditorDocument& document() const { return *document_; }
    EditorDrawingSettings& drawing() { return drawing_; }
    RecognizedText& text() { return text_; }
    EditorOutput& output() { return *output_; }
    EditorWindow& window() const { return *window_; }
    EditorView& view() const { return *view_; }
    EditorCanvasView* canvas() const;

    // The open editors, in opening order.
    static const std::vector<EditorWindowController*>& openControllers();

    // Shows a new editor: creates the controller, adds it to the open editors,
    // counts the window (AppActivation) and brings it to the front with the
    // keyboard focus.
    static EditorWindowController& present(std::unique_ptr<EditorDocument> document,
                                           const std::optional<Screen>& screen);

    // Opens a capture (the capture coordinator's editor hook). savedPath is
    // the file the capture was saved to, empty if none.
    static void presentCapture(const QImage& image, double pixelScale, const QString& savedPath,
                               const std::optional<Screen>& screen);

    // Opens an image file, on the screen under the pointer; an editor that
    // already shows the file comes to the front instead. A file that is not a
    // readable image gets the alert "Couldn't open " + its name and no window.
    static void open(const QString& fileURL);

    // The window's first content size: the image at its point size plus room
    // for the toolbar and status line, at least 760 × 420, at most 0.85 of the
    // screen's visible area (1224 × 765 without a screen).
    static Size initialContentSize(QSize imagePixels, double pixelScale, std::optional<Size> visibleFrameSize);

    // Runs the editor's command for the key (if perform), answering whether it
    // is one: Ctrl+Z, Ctrl+Shift+Z, Ctrl+C, Ctrl+S, Ctrl+Shift+S, Ctrl+W.
    bool handleKeyEquivalent(const QKeyEvent& event, bool perform);

    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 360;
    static constexpr int cascadeOffset = 24;

private:
    void windowWillClose();
    void updateTitle();
    void place(const std::optional<Screen>& screen);

    std::unique_ptr<EditorDocument> document_;
    EditorDrawingSettings drawing_;
    RecognizedText text_;
    std::unique_ptr<EditorOutput> output_;
    std::unique_ptr<EditorWindow> window_;
    EditorView* view_ = nullptr;
    bool isOpen_ = false;
};
