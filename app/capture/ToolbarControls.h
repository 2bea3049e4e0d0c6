#pragma once

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include "core/CaptureDelay.h"

// The small controls of the capture toolbar. Each takes no keyboard focus (the overlay keeps it)
// and carries an accessible name: its help text, else its label.

// A symbol button: 34 x 28, all of it hit area, with a rounded accent mark while selected.
class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarButton(std::string symbolName, const QString& help, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const noexcept { return selected_; }
    // The symbol's colour; invalid means the palette's text colour.
    void setTint(const QColor& tint);
    // The symbol's size in points and the button's (34 x 28 unless set).
    void setMetrics(int symbolSize, QSize buttonSize);

    const std::string& symbolName() const noexcept { return symbolName_; }
    QSize sizeHint() const override { return buttonSize_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string symbolName_;
    QColor tint_;
    bool selected_ = false;
    bool hovered_ = false;
    int symbolSize_ = 18;
    QSize buttonSize_{34, 28};
};

// A thin vertical divider, 22 high, with 4 of room on each side.
class ToolbarSeparator : public QWidget {
public:
    explicit ToolbarSeparator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {9, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The start-delay picker: one segment per delay, 150 wide.
class DelayPicker : public QWidget {
    Q_OBJECT
public:
    explicit DelayPicker(QWidget* parent = nullptr);

    void setDelay(CaptureDelay delay);
    CaptureDelay delay() const noexcept { return delay_; }
    QAbstractButton* segment(CaptureDelay delay) const;

    QSize sizeHint() const override { return {150, 22}; }

signals:
    void chosen(CaptureDelay delay);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::pair<CaptureDelay, QAbstractButton*>> segments_;
    CaptureDelay delay_ = CaptureDelay::none;
};

// The red "Start Recording" button: full red while it can start, 0.4 red and disabled otherwise.
class StartRecordingButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StartRecordingButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

namespace ToolbarLook {
// The fixed colours and fonts of the bar.
QColor red();
QColor accent();
QColor primary();
QColor secondary();
QFont captionFont();
QFont systemFont(int pixelSize, int weight);
} // namespace ToolbarLook
