#pragma once

#include <QAbstractButton>
#include <QColor>

// A plain round button filled with a colour: the editor's colour button and
// the swatches of its colour popover. The circle has the given diameter in a
// square frame and an outline in the text colour at the given width and
// opacity. The help text is also its accessible name.
class ColorSwatchButton : public QAbstractButton {
    Q_OBJECT
public:
    ColorSwatchButton(double diameter, int frame, const QString& helpText, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void setOutline(double width, double opacity);
    double outlineWidth() const { return outlineWidth_; }
    double outlineOpacity() const { return outlineOpacity_; }

    QSize sizeHint() const override { return {frame_, frame_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double diameter_;
    int frame_;
    QColor color_;
    double outlineWidth_ = 1;
    double outlineOpacity_ = 0.3;
};
