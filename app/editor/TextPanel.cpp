/*
 * Builds the text side panel once in the constructor and keeps it in step through refresh, which
 * runs on any RecognizedText change and on each document state change. refresh first calls
 * rebuildRows, which recreates the line checkboxes only when the ordered ids of the blocks
 * DocumentText reports as visible differ from those shown. It then ticks the boxes from the
 * selected ids and sets the busy bar, the list or empty view and the copy buttons. Checkbox clicks
 * and the four buttons call DocumentText; the panel itself changes only through refresh.
 */
#include "app/editor/TextPanel.h"

#include <algorithm>

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/editor/DocumentText.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/RecognizedText.h"

namespace {

QFont scaledFont(const QFont& base, double factor, bool bold = false) {
    QFont font = base;
    // A pixel-sized font reports no point size (-1), so the factor is applied to 9 pt instead.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * factor : 9 * factor);
    font.setBold(bold);
    return font;
}

// The text broken into lines of at most width pixels, at most maxLines of
// them, the last shortened with an ellipsis when text remains.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Each createLine takes the next stretch of text that fits the width; an invalid line means no
    // text remains.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // On the last allowed line the rest of the text is elided into one line: with maxLines 3,
        // two wrapped lines and a third ending in an ellipsis when text remains.
        if (lines.size() == maxLines - 1) {
            lines.push_back(QFontMetrics(font).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        // trimmed drops the spaces left at the wrap points.
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// A checkbox whose label is one recognised line wrapped to the checkbox's
// width and limited to a number of lines. Its accessible name is the whole line.
class LineCheckBox final : public QCheckBox {
public:
    LineCheckBox(const QString& line, int maxLines, QWidget* parent)
        : QCheckBox(parent), line_(QString(line).replace(QLatin1Char('\n'), QLatin1Char(' '))), maxLines_(maxLines) {
        setAccessibleName(line);
        setToolTip(line);
        setFocusPolicy(Qt::TabFocus);
        // Ignored width lets the scroll area set the width instead of the label's length; Fixed
        // height keeps the wrapped height.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // A first wrap before the box has a real size; resizeEvent wraps again once it is laid
        // out.
        wrapTo(230);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QCheckBox::resizeEvent(event);
        // Only the width affects wrapping, so height-only resizes, including those caused by a
        // rewrap, return here.
        if (event->size().width() == event->oldSize().width()) return;
        QStyleOptionButton option;
        initStyleOption(&option);
        // Wraps to the contents rectangle, the width left beside the check indicator.
        wrapTo(style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width());
    }

private:
    void wrapTo(int width) {
        // Skips zero or negative widths and widths already wrapped to; wrappedWidth_ starts at -1,
        // so the first real width always wraps.
        if (width <= 0 || width == wrappedWidth_) return;
        wrappedWidth_ = width;
        // The wrapped lines are joined with newlines so the checkbox shows them stacked.
        QString label = wrappedLines(line_, font(), width - 4, maxLines_).join(QLatin1Char('\n'));
        setText(label.replace(QLatin1Char('&'), QStringLiteral("&&"))); // no mnemonics in read text
        updateGeometry();
    }

    QString line_;
    int maxLines_;
    int wrappedWidth_ = -1;
};

// Every button takes focus by Tab only; small ones use an 85 % font.
QPushButton* button(const QString& label, QWidget* parent, bool small = false) {
    auto* result = new QPushButton(label, parent);
    result->setAccessibleName(label);
    result->setFocusPolicy(Qt::TabFocus);
    if (small) result->setFont(scaledFont(result->font(), 0.85));
    return result;
}

} // namespace

TextPanel::TextPanel(EditorDocument& document, RecognizedText& text, DocumentText& operations, QWidget* parent)
    : QWidget(parent), document_(document), text_(text), operations_(operations) {
    setAccessibleName(QStringLiteral("Text"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Text"), this);
    title->setFont(scaledFont(font(), 1.1, true));
    header->addWidget(title);
    header->addStretch(1);
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0); // indeterminate
    busy_->setTextVisible(false);
    busy_->setFixedSize(36, 10);
    busy_->setAccessibleName(QStringLiteral("Recognizing text"));
    header->addWidget(busy_);
    column->addLayout(header);

    auto* hint = new QLabel(QStringLiteral("Click or drag over text in the image to select lines."), this);
    hint->setFont(scaledFont(font(), 0.85));
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setWordWrap(true);
    column->addWidget(hint);

    list_ = new QScrollArea(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setAccessibleName(QStringLiteral("Lines"));
    auto* rows = new QWidget(list_);
    rows_ = new QVBoxLayout(rows);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(4);
    // The trailing stretch keeps the rows packed at the top; rebuildRows inserts boxes before it.
    rows_->addStretch(1);
    list_->setWidget(rows);
    column->addWidget(list_, 1);

    // Shown instead of the list; both take stretch 1, but refresh makes only one of them visible.
    empty_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    noText_ = new QLabel(QStringLiteral("No text found."), empty_);
    noText_->setForegroundRole(QPalette::PlaceholderText);
    emptyColumn->addWidget(noText_);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    auto* copyRow = new QHBoxLayout;
    copyAll_ = button(QStringLiteral("Copy All"), this);
    copySelected_ = button(QStringLiteral("Copy Selected"), this);
    copyRow->addWidget(copyAll_);
    copyRow->addWidget(copySelected_);
    column->addLayout(copyRow);

    auto* selectRow = new QHBoxLayout;
    selectAll_ = button(QStringLiteral("Select All"), this, true);
    clear_ = button(QStringLiteral("Clear"), this, true);
    selectRow->addWidget(selectAll_);
    selectRow->addWidget(clear_);
    selectRow->addStretch(1);
    column->addLayout(selectRow);

    connect(copyAll_, &QPushButton::clicked, &operations_, &DocumentText::copyAllText);
    connect(copySelected_, &QPushButton::clicked, &operations_, &DocumentText::copySelectedText);
    connect(selectAll_, &QPushButton::clicked, &operations_, &DocumentText::selectAllVisible);
    connect(clear_, &QPushButton::clicked, &operations_, &DocumentText::clearSelection);
    connect(&text_, &RecognizedText::changed, this, &TextPanel::refresh);
    connect(&document_, &EditorDocument::stateChanged, this, &TextPanel::refresh);
    refresh();
}

std::vector<QCheckBox*> TextPanel::lineBoxes() const {
    std::vector<QCheckBox*> boxes;
    for (const Row& row : shown_) boxes.push_back(row.box);
    return boxes;
}

void TextPanel::rebuildRows() {
    const std::vector<TextBlock> visible = operations_.visibleBlocks();
    // Only the ids are compared, in order: the same lines in the same order keep their existing
    // boxes, so a change of selection alone never rebuilds them.
    const bool same = std::equal(visible.begin(), visible.end(), shown_.begin(), shown_.end(),
                                 [](const TextBlock& block, const Row& row) { return block.id == row.id; });
    if (same) return;
    // Deleting a widget also removes it from its layout, so the stretch stays the layout's only
    // item.
    for (const Row& row : shown_) delete row.box;
    shown_.clear();
    QWidget* rows = list_->widget();
    for (const TextBlock& block : visible) {
        auto* box = new LineCheckBox(block.text, maxLabelLines, rows);
        // The block is captured by value, so the handler still has it after the local list is
        // gone.
        connect(box, &QCheckBox::clicked, this, [this, block] { operations_.toggleSelection(block); });
        rows_->insertWidget(rows_->count() - 1, box); // before the closing stretch
        shown_.push_back({block.id, box});
    }
}

void TextPanel::refresh() {
    rebuildRows();
    const bool recognizing = text_.isRecognizing();
    busy_->setVisible(recognizing);
    // While recognising, the list stays shown even when empty, so "No text found." appears only
    // when recognition is not running.
    const bool listed = recognizing || !shown_.empty();
    list_->setVisible(listed);
    empty_->setVisible(!listed);
    const auto& selected = text_.selectedBlockIDs();
    // Ticks come from the model on every refresh, so a box's own click toggle is replaced by the
    // selection as DocumentText left it.
    for (const Row& row : shown_) row.box->setChecked(selected.count(row.id) > 0);
    copyAll_->setEnabled(!shown_.empty());
    // Enabled by any selected id, including lines outside the crop that have no box here.
    copySelected_->setEnabled(!selected.empty());
}
