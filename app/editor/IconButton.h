#pragma once

#include <string>
#include <string_view>

#include <QAbstractButton>

// A plain toolbar button showing one of the editor's symbols in a 28 × 28
// frame: no bezel, the whole frame clickable, drawn at 0.4 opacity while
// disabled. A highlighted button (the current tool) sits on a rounded
// rectangle of the accent colour. The help text is also its accessible name.
// It takes the keyboard focus by Tab only, so a click leaves the focus where
// it was (the canvas keeps its tool keys).
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(std::string_view symbolName, const QString& helpText, QWidget* parent = nullptr);

    const std::string& symbolName() const { return symbolName_; }

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    std::string symbolName_;
    bool highlighted_ = false;
};
