#pragma once

#include <QWidget>

class DocumentText;
class EditorCanvasView;
class EditorDocument;
class EditorDrawingSettings;
class RecognizedText;
class EditorToolbar;
class QPushButton;
class StatusLine;
class TextPanel;

// The editor window's content, top to bottom with no spacing: the toolbar, a
// divider, the canvas (at least 360 × 240) with the text panel's place at its
// right (280 wide, shown with a divider while the text panel is on), a divider, and the status line.
// The toolbar gets the automatic black-out button "Redact" after its Text
// button (disabled while the text is being read).
class EditorView : public QWidget {
    Q_OBJECT
public:
    EditorView(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
               DocumentText& documentText, QWidget* parent = nullptr);

    EditorToolbar* toolbar() const { return toolbar_; }
    EditorCanvasView* canvas() const { return canvas_; }
    StatusLine* statusLine() const { return statusLine_; }
    // Where the text panel goes; shown while the text panel is on.
    QWidget* textPanelSlot() const { return textPanelSlot_; }
    TextPanel* textPanel() const { return textPanel_; }
    QPushButton* redactButton() const { return redactButton_; }

    static constexpr int textPanelWidth = 280;

private:
    void refresh();

    EditorDrawingSettings& drawing_;
    EditorToolbar* toolbar_ = nullptr;
    EditorCanvasView* canvas_ = nullptr;
    QWidget* textPanelDivider_ = nullptr;
    QWidget* textPanelSlot_ = nullptr;
    TextPanel* textPanel_ = nullptr;
    QPushButton* redactButton_ = nullptr;
    StatusLine* statusLine_ = nullptr;
};
