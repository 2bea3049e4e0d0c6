/*
 * Holds one window's tool choices. Every setter goes through assign, which ignores an equal value,
 * stores a new one, emits the field's own signal with it and then emits changed.
 */
#include "app/editor/EditorDrawingSettings.h"

#include <utility>

EditorDrawingSettings::EditorDrawingSettings(QObject* parent) : QObject(parent) {}

template <class T, class Signal>
void EditorDrawingSettings::assign(T& field, T value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*signal)(field);
    emit changed();
}

void EditorDrawingSettings::setTool(EditorTool tool) { assign(tool_, tool, &EditorDrawingSettings::toolChanged); }
void EditorDrawingSettings::setPenColor(PaletteColor color) {
    assign(penColor_, color, &EditorDrawingSettings::penColorChanged);
}
void EditorDrawingSettings::setHighlighterColor(PaletteColor color) {
    assign(highlighterColor_, color, &EditorDrawingSettings::highlighterColorChanged);
}
void EditorDrawingSettings::setLineWidth(double width) {
    assign(lineWidth_, width, &EditorDrawingSettings::lineWidthChanged);
}
void EditorDrawingSettings::setShowTextPanel(bool shown) {
    assign(showTextPanel_, shown, &EditorDrawingSettings::showTextPanelChanged);
}
void EditorDrawingSettings::setStatusMessage(std::optional<QString> message) {
    assign(statusMessage_, std::move(message), &EditorDrawingSettings::statusMessageChanged);
}

PaletteColor EditorDrawingSettings::currentColor() const noexcept {
    return tool_ == EditorTool::highlighter ? highlighterColor_ : penColor_;
}

void EditorDrawingSettings::setCurrentColor(PaletteColor color) {
    // Only the highlighter has its own colour slot; every other tool uses the pen colour.
    if (tool_ == EditorTool::highlighter)
        setHighlighterColor(color);
    else
        setPenColor(color);
}

double EditorDrawingSettings::pixelLineWidth(double pixelScale) const noexcept {
    // Example: width 4 on a scale-2 image gives 4 × 4 × 2 = 32 pixels with the highlighter and 4 ×
    // 2 = 8 with the pen.
    return (tool_ == EditorTool::highlighter ? lineWidth_ * 4 : lineWidth_) * pixelScale;
}

void EditorDrawingSettings::toggleTextPanel() {
    // The flag flips first, so any tool change is reported after showTextPanelChanged; hiding the
    // panel while another tool is current keeps that tool.
    setShowTextPanel(!showTextPanel_);
    if (showTextPanel_)
        setTool(EditorTool::text);
    else if (tool_ == EditorTool::text)
        setTool(EditorTool::pen);
}
