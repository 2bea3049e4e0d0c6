#pragma once

#include <QWidget>

class EditorCanvasView;
class EditorDocument;
class EditorDrawingSettings;
class RecognizedText;
class EditorToolbar;
class StatusLine;

// The editor window's content, top to bottom with no spacing: the toolbar, a
// divider, the canvas (at least 360 × 240) with the text panel's place at its
// right (280 wide, shown with a divider while the text panel is on), a divider, and the status line.
class EditorView : public QWidget {
    Q_OBJECT
public:
    EditorView(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
               QWidget* parent = nullptr);

    EditorToolbar* toolbar() const { return toolbar_; }
    EditorCanvasView* canvas() const { return canvas_; }
    StatusLine* statusLine() const { return statusLine_; }
    // Where the text panel goes; shown while the text panel is on.
    QWidget* textPanelSlot() const { return textPanelSlot_; }

    static constexpr int textPanelWidth = 280;

private:
    void refresh();

    EditorDrawingSettings& drawing_;
    EditorToolbar* toolbar_ = nullptr;
    EditorCanvasView* canvas_ = nullptr;
    QWidget* textPanelDivider_ = nullptr;
    QWidget* textPanelSlot_ = nullptr;
    StatusLine* statusLine_ = nullptr;
};
