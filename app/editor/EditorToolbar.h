#pragma once

#include <map>
#include <string_view>

#include <QWidget>

#include "app/editor/EditorTool.h"

class ColorPopover;
class ColorSwatchButton;
class EditorDocument;
class EditorDrawingSettings;
class IconButton;
class QHBoxLayout;
class QPushButton;
class QSlider;

// The editor's toolbar, left to right: a button per tool (the text tool has
// none), the colour button and the line-width slider, Undo and Redo, the Text
// button and the place of the automatic black-out button, then, after a
// flexible space, Copy, Save and "Save As…". Each control's help text is also
// its accessible name. The toolbar follows the document and the drawing
// settings and sets the tool, colour and line width; Undo, Redo and Text go to
// the models, Copy, Save and Save As are for the window controller to connect.
class EditorToolbar : public QWidget {
    Q_OBJECT
public:
    EditorToolbar(EditorDocument& document, EditorDrawingSettings& drawing, QWidget* parent = nullptr);

    // Where the black-out button goes (after the Text button).
    QHBoxLayout* redactSlot() const { return redactSlot_; }

    // Whether the colour popover is shown.
    bool showColors() const { return showColors_; }
    void setShowColors(bool shown);

    IconButton* toolButton(EditorTool tool) const { return toolButtons_.at(tool); }
    ColorSwatchButton* colorButton() const { return colorButton_; }
    ColorPopover* colorPopover() const { return colorPopover_; }
    QSlider* lineWidthSlider() const { return lineWidthSlider_; }
    IconButton* undoButton() const { return undoButton_; }
    IconButton* redoButton() const { return redoButton_; }
    QPushButton* textButton() const { return textButton_; }
    IconButton* copyButton() const { return copyButton_; }
    IconButton* saveButton() const { return saveButton_; }
    QPushButton* saveAsButton() const { return saveAsButton_; }

    // A standard push button with a symbol and a label, the help text as its
    // tool tip and accessible name, that takes the keyboard focus by Tab only.
    // It may narrow to its content when the window is at its narrowest.
    static QPushButton* standardButton(std::string_view symbolName, const QString& label, const QString& helpText,
                                       QWidget* parent);

    // The slider's steps: it moves in hundredths of a point.
    static constexpr int sliderStepsPerPoint = 100;

private:
    void refresh();

    EditorDocument& document_;
    EditorDrawingSettings& drawing_;
    std::map<EditorTool, IconButton*> toolButtons_;
    ColorSwatchButton* colorButton_ = nullptr;
    ColorPopover* colorPopover_ = nullptr;
    QSlider* lineWidthSlider_ = nullptr;
    IconButton* undoButton_ = nullptr;
    IconButton* redoButton_ = nullptr;
    QPushButton* textButton_ = nullptr;
    QHBoxLayout* redactSlot_ = nullptr;
    IconButton* copyButton_ = nullptr;
    IconButton* saveButton_ = nullptr;
    QPushButton* saveAsButton_ = nullptr;
    bool showColors_ = false;
};
