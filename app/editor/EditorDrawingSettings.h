#pragma once

#include <optional>

#include <QObject>
#include <QString>

#include "app/editor/EditorTool.h"
#include "app/editor/PaletteColor.h"

// What one editor window's controls have chosen beside its document: the tool,
// the pen's and the highlighter's colours, the line width, whether the text
// panel is shown, and the one-line status message. None of it is an edit: no
// history, no unsaved flag, nothing stored. Each field has a change signal,
// emitted synchronously after every change, and changed() follows every one
// of them. Main thread only.
class EditorDrawingSettings : public QObject {
    Q_OBJECT
public:
    explicit EditorDrawingSettings(QObject* parent = nullptr);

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
    // The width, in image pixels, of a new stroke or shape on an image of this
    // pixel scale: lineWidth (×4 for the highlighter) × pixelScale.
    double pixelLineWidth(double pixelScale) const noexcept;

    bool showTextPanel() const noexcept { return showTextPanel_; }
    void setShowTextPanel(bool shown);
    // Shows or hides the text panel. Showing it selects the text tool (text
    // recognition follows showTextPanelChanged); hiding it while the text tool
    // is current returns to the pen.
    void toggleTextPanel();

    // Stays until another message replaces it.
    const std::optional<QString>& statusMessage() const noexcept { return statusMessage_; }
    void setStatusMessage(std::optional<QString> message);

signals:
    void toolChanged(EditorTool tool);
    void penColorChanged(PaletteColor color);
    void highlighterColorChanged(PaletteColor color);
    void lineWidthChanged(double width);
    void showTextPanelChanged(bool shown);
    void statusMessageChanged(const std::optional<QString>& message);
    // After any of the above.
    void changed();

private:
    template <class T, class Signal>
    void assign(T& field, T value, Signal signal);

    EditorTool tool_ = EditorTool::pen;
    PaletteColor penColor_ = PaletteColor::red;
    PaletteColor highlighterColor_ = PaletteColor::yellow;
    double lineWidth_ = 4.0;
    bool showTextPanel_ = false;
    std::optional<QString> statusMessage_;
};
