#pragma once

#include <vector>

#include <QWidget>

class ColorSwatchButton;
class EditorDrawingSettings;

// The colour popover under the toolbar's colour button: one swatch per palette
// colour, in palette order; the current colour has the stronger outline.
// Choosing a swatch sets the current colour of the drawing settings (the highlighter's slot
// while the highlighter is the tool, else the pen's) and closes the popover.
class ColorPopover : public QWidget {
    Q_OBJECT
public:
    explicit ColorPopover(EditorDrawingSettings& drawing, QWidget* parent = nullptr);

    // Shows the popover under anchor, centred on it.
    void popUp(QWidget* anchor);

    const std::vector<ColorSwatchButton*>& swatches() const { return swatches_; }

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    EditorDrawingSettings& drawing_;
    std::vector<ColorSwatchButton*> swatches_;
};
