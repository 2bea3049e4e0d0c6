/*
 * Builds the editor toolbar as one horizontal row of controls and keeps them in step with the
 * document and the drawing settings. The tool buttons, colour button and width slider write into
 * the drawing settings, Undo and Redo call the document, and the Text button toggles the text
 * panel. Copy, Save and Save As are built but left unconnected here. refresh reads both models
 * back into the controls on each change signal of either, and once at the end of construction.
 */
#include "app/editor/EditorToolbar.h"

#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include "app/editor/ColorPopover.h"
#include "app/editor/ColorSwatchButton.h"
#include "app/editor/EditorCommand.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/IconButton.h"
#include "app/services/SymbolIcons.h"

namespace {

// Joins the label and the command's key text as "Label (key)".
QString helpWithKey(const char* action, EditorCommand command) {
    return QStringLiteral("%1 (%2)").arg(QLatin1String(action), EditorCommands::keyText(command));
}

// A vertical rule 22 points high with 2 points of room on either side.
class ToolbarDivider final : public QWidget {
public:
    // Five wide: two pixels of room, the one-pixel line at x = 2, and two more pixels.
    explicit ToolbarDivider(QWidget* parent) : QWidget(parent) { setFixedSize(5, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        // The text colour at 20% opacity, so the rule follows light and dark palettes.
        line.setAlphaF(0.2f);
        painter.fillRect(QRect(2, 0, 1, height()), line);
    }
};

// The line-width slider: 90 wide, narrowing to 40 only when the window is at
// its narrowest, so that no control is drawn over another.
class LineWidthSlider final : public QSlider {
public:
    using QSlider::QSlider;
    // Keeps the style's height and asks for 90 in width, matching the maximum width set in the
    // constructor.
    QSize sizeHint() const override { return {90, QSlider::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {40, QSlider::minimumSizeHint().height()}; }
};

// The width a push button needs for its symbol and label, without the style's
// usual minimum for text buttons.
int contentWidth(const QPushButton& button) {
    const QStyle& style = *button.style();
    // Text advance plus margin and frame on both sides: text 30, margin 6 and frame 1 give 44; a
    // 16-pixel icon adds 16 + 4 for the gap, giving 64.
    int width = button.fontMetrics().horizontalAdvance(button.text()) +
                2 * (style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                     style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button));
    if (!button.icon().isNull()) width += button.iconSize().width() + 4;
    return width;
}

// A standard push button that can sit on a rounded accent background (the
// Text button while the text panel is shown).
class HighlightablePushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    void setHighlighted(bool highlighted) {
        // An unchanged value skips the repaint.
        if (highlighted_ == highlighted) return;
        highlighted_ = highlighted;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The background goes down first so the button's own drawing lies on top of it.
        if (highlighted_) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = palette().color(QPalette::Active, QPalette::Highlight);
            fill.setAlphaF(0.25f);
            QPainterPath background;
            background.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(background, fill);
        }
        QPushButton::paintEvent(event);
    }

private:
    bool highlighted_ = false;
};

} // namespace

EditorToolbar::EditorToolbar(EditorDocument& document, EditorDrawingSettings& drawing, QWidget* parent)
    : QWidget(parent), document_(document), drawing_(drawing) {
    setAccessibleName(QStringLiteral("Tools"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    row->setAlignment(Qt::AlignVCenter);

    // Only the text tool is skipped, so toolButtons_ has no entry for it and
    // toolButton(EditorTool::text) throws std::out_of_range.
    for (EditorTool tool : EditorTool::allCases()) {
        if (tool == EditorTool::text) continue;
        auto* button = new IconButton(tool.symbolName(), QString::fromUtf8(tool.title()), this);
        // The tool is captured by value, so each button sets its own tool.
        connect(button, &QAbstractButton::clicked, this, [this, tool] { drawing_.setTool(tool); });
        row->addWidget(button);
        toolButtons_.emplace(tool, button);
    }
    row->addWidget(new ToolbarDivider(this));

    colorButton_ = new ColorSwatchButton(18, 28, QStringLiteral("Colour"), this);
    colorButton_->setOutline(1, 0.3);
    colorPopover_ = new ColorPopover(drawing_, this);
    // Toggles the popover; the flag goes back to false when the popover reports it has closed by
    // itself.
    connect(colorButton_, &QAbstractButton::clicked, this, [this] { setShowColors(!showColors_); });
    connect(colorPopover_, &ColorPopover::closed, this, [this] { showColors_ = false; });
    row->addWidget(colorButton_);

    lineWidthSlider_ = new LineWidthSlider(Qt::Horizontal, this);
    // Hundredths of a point: 100 to 2000 is 1 to 20 points, with arrow steps of 50 (half a point)
    // and page steps of 200 (2 points).
    lineWidthSlider_->setRange(1 * sliderStepsPerPoint, 20 * sliderStepsPerPoint);
    lineWidthSlider_->setSingleStep(sliderStepsPerPoint / 2);
    lineWidthSlider_->setPageStep(2 * sliderStepsPerPoint);
    lineWidthSlider_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lineWidthSlider_->setMaximumWidth(90);
    lineWidthSlider_->setFocusPolicy(Qt::TabFocus);
    lineWidthSlider_->setToolTip(QStringLiteral("Line width"));
    lineWidthSlider_->setAccessibleName(QStringLiteral("Line width"));
    connect(lineWidthSlider_, &QSlider::valueChanged, this,
            [this](int value) { drawing_.setLineWidth(static_cast<double>(value) / sliderStepsPerPoint); });
    row->addWidget(lineWidthSlider_);
    row->addWidget(new ToolbarDivider(this));

    undoButton_ = new IconButton("arrow.uturn.backward", helpWithKey("Undo", EditorCommand::undo), this);
    redoButton_ = new IconButton("arrow.uturn.forward", helpWithKey("Redo", EditorCommand::redo), this);
    connect(undoButton_, &QAbstractButton::clicked, &document_, &EditorDocument::undo);
    connect(redoButton_, &QAbstractButton::clicked, &document_, &EditorDocument::redo);
    row->addWidget(undoButton_);
    row->addWidget(redoButton_);
    row->addWidget(new ToolbarDivider(this));

    auto* textButton = new HighlightablePushButton(SymbolIcons::icon("text.viewfinder"), QStringLiteral("Text"), this);
    textButton->setToolTip(QStringLiteral("Extract text (T)"));
    textButton->setAccessibleName(QStringLiteral("Extract text (T)"));
    textButton->setFocusPolicy(Qt::TabFocus);
    // Set from the content, so the style's usual minimum for text buttons does not widen it.
    textButton->setMinimumWidth(contentWidth(*textButton));
    connect(textButton, &QPushButton::clicked, &drawing_, &EditorDrawingSettings::toggleTextPanel);
    textButton_ = textButton;
    row->addWidget(textButton_);
    redactSlot_ = new QHBoxLayout;
    redactSlot_->setSpacing(4);
    row->addLayout(redactSlot_);

    // Takes all spare width, pushing Copy, Save and Save As to the right edge, and keeps at least
    // 8 between the groups.
    row->addItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    copyButton_ = new IconButton("doc.on.doc", helpWithKey("Copy", EditorCommand::copy), this);
    saveButton_ = new IconButton("square.and.arrow.down", helpWithKey("Save", EditorCommand::save), this);
    // An empty symbol name gives a button with no icon.
    saveAsButton_ = standardButton({}, QStringLiteral("Save As…"), helpWithKey("Save As", EditorCommand::saveAs), this);
    row->addWidget(copyButton_);
    row->addWidget(saveButton_);
    row->addWidget(saveAsButton_);

    connect(&document_, &EditorDocument::changed, this, &EditorToolbar::refresh);
    connect(&drawing_, &EditorDrawingSettings::changed, this, &EditorToolbar::refresh);
    // Brings every control to the models' present values before the first change signal.
    refresh();
}

QPushButton* EditorToolbar::standardButton(std::string_view symbolName, const QString& label, const QString& helpText,
                                           QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    if (!symbolName.empty()) button->setIcon(SymbolIcons::icon(symbolName));
    button->setToolTip(helpText);
    button->setAccessibleName(helpText);
    button->setFocusPolicy(Qt::TabFocus);
    button->setMinimumWidth(contentWidth(*button));
    return button;
}

void EditorToolbar::setShowColors(bool shown) {
    showColors_ = shown;
    if (shown)
        colorPopover_->popUp(colorButton_);
    else
        colorPopover_->hide();
}

void EditorToolbar::refresh() {
    // Every tool button is highlighted exactly when its tool is the current one.
    for (const auto& [tool, button] : toolButtons_) button->setHighlighted(tool == drawing_.tool());
    colorButton_->setColor(drawing_.currentColor().color());
    colorButton_->setAccessibleDescription(QString::fromUtf8(drawing_.currentColor().displayName()));
    {
        // Blocks valueChanged while the slider is set, so the value read from the settings is not
        // written back into them, rounded.
        const QSignalBlocker quiet(lineWidthSlider_);
        // Rounded to the nearest step: 2.456 points gives 246.
        lineWidthSlider_->setValue(static_cast<int>(std::lround(drawing_.lineWidth() * sliderStepsPerPoint)));
    }
    // Undo and Redo are enabled only while their stacks are not empty.
    undoButton_->setEnabled(!document_.undoStack().empty());
    redoButton_->setEnabled(!document_.redoStack().empty());
    // The cast holds because textButton_ is only ever the HighlightablePushButton made in the
    // constructor.
    static_cast<HighlightablePushButton*>(textButton_)->setHighlighted(drawing_.showTextPanel());
}
