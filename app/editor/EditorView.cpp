/*
 * Lays out an editor window's content as a column: the toolbar, a rule, a row with the canvas and
 * the text panel, another rule, then the status line. It puts the Redact button into the toolbar's
 * slot and enables it only while recognition is not running. It shows or hides the text panel and
 * its divider whenever the drawing settings' panel flag changes.
 */
#include "app/editor/EditorView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/editor/DocumentText.h"
#include "app/editor/EditorCanvasView.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorToolbar.h"
#include "app/editor/RecognizedText.h"
#include "app/editor/StatusLine.h"
#include "app/editor/TextPanel.h"

namespace {

// A plain single line in the palette's Mid colour, horizontal or vertical by shape.
QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

EditorView::EditorView(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
                       DocumentText& documentText, QWidget* parent)
    : QWidget(parent), drawing_(drawing) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new EditorToolbar(document, drawing_, this);
    column->addWidget(toolbar_);
    // Parented to the toolbar, so it is placed and destroyed with it.
    redactButton_ = EditorToolbar::standardButton(
        "eye.slash", QStringLiteral("Redact"),
        QStringLiteral("Black out email addresses, phone numbers and card numbers"), toolbar_);
    toolbar_->redactSlot()->addWidget(redactButton_);
    connect(redactButton_, &QPushButton::clicked, &documentText, &DocumentText::autoRedact);
    // Reads the recognition state afresh on each call; it is called once right away so the button
    // starts out right.
    const auto enableRedact = [this, &text] { redactButton_->setEnabled(!text.isRecognizing()); };
    // The button is the receiver, so the connection ends when the button is destroyed.
    connect(&text, &RecognizedText::isRecognizingChanged, redactButton_, enableRedact);
    enableRedact();
    column->addWidget(divider(QFrame::HLine, this));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    canvas_ = new EditorCanvasView(document, drawing_, text, this);
    canvas_->setMinimumSize(360, 240);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Stretch 1 gives the canvas all spare width; the text panel's slot has a fixed width.
    row->addWidget(canvas_, 1);
    textPanelDivider_ = divider(QFrame::VLine, this);
    row->addWidget(textPanelDivider_);
    textPanelSlot_ = new QWidget(this);
    // Fixed width, so hiding the slot hands its whole width to the canvas.
    textPanelSlot_->setFixedWidth(textPanelWidth);
    textPanelSlot_->setAccessibleName(QStringLiteral("Text"));
    auto* slotLayout = new QVBoxLayout(textPanelSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    textPanel_ = new TextPanel(document, text, documentText, textPanelSlot_);
    slotLayout->addWidget(textPanel_);
    row->addWidget(textPanelSlot_);
    // Only this row stretches, so the toolbar and the status line keep their own heights.
    column->addLayout(row, 1);

    column->addWidget(divider(QFrame::HLine, this));
    statusLine_ = new StatusLine(document, drawing_, this);
    column->addWidget(statusLine_);

    connect(&drawing_, &EditorDrawingSettings::showTextPanelChanged, this, &EditorView::refresh);
    // Sets the panel's visibility before the first change signal arrives.
    refresh();
}

void EditorView::refresh() {
    const bool shown = drawing_.showTextPanel();
    textPanelDivider_->setVisible(shown);
    textPanelSlot_->setVisible(shown);
}
