/*
 * Lays out two caption labels in a row: the status text on the left, taking the spare width, and
 * the crop size on the right. refresh recomputes both whenever the document changes or the drawing
 * settings' status message changes, keeps the full status text and puts an elided copy in the
 * label; resizeEvent elides again from that kept text, so widening the window shows more of it.
 * The static text builders take the document as an argument, so they need no widget.
 */
#include "app/editor/StatusLine.h"

#include <cmath>

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>

#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"

namespace {

QFont captionFont(const QFont& base) {
    QFont font = base;
    // pointSizeF is -1 for a pixel-sized font, which then gets a fixed 9 pt; otherwise 85 % of the
    // base, e.g. 10 pt becomes 8.5 pt.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    return font;
}

} // namespace

StatusLine::StatusLine(EditorDocument& document, EditorDrawingSettings& drawing, QWidget* parent)
    : QWidget(parent), document_(document), drawing_(drawing) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(8);
    status_ = new QLabel(this);
    cropSize_ = new QLabel(this);
    for (QLabel* label : {status_, cropSize_}) {
        label->setFont(captionFont(font()));
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setTextFormat(Qt::PlainText);
    }
    // The Ignored horizontal policy lets the label shrink below its text's width; elide() then
    // shortens the text to fit.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setAccessibleName(QStringLiteral("Status"));
    cropSize_->setAccessibleName(QStringLiteral("Image size"));
    row->addWidget(status_, 1);
    row->addWidget(cropSize_);
    connect(&document_, &EditorDocument::changed, this, &StatusLine::refresh);
    connect(&drawing_, &EditorDrawingSettings::statusMessageChanged, this, &StatusLine::refresh);
    refresh();
}

QString StatusLine::statusText(const EditorDocument& document, const std::optional<QString>& message) {
    // A status message takes precedence over the file hint.
    if (message) return *message;
    if (const auto& file = document.fileURL()) return QDir::toNativeSeparators(*file);
    return QStringLiteral("Not saved yet. Use Save to choose a location.");
}

QString StatusLine::cropSizeText(const EditorDocument& document) {
    const Rect crop = document.state().crop;
    // Each side is rounded to the nearest pixel: a crop 1439.6 wide shows as 1440.
    return QStringLiteral("%1 × %2 px")
        .arg(static_cast<qlonglong>(std::llround(crop.width)))
        .arg(static_cast<qlonglong>(std::llround(crop.height)));
}

// The label's current text, as refresh last set it.
QString StatusLine::cropSizeText() const { return cropSize_->text(); }

void StatusLine::refresh() {
    statusText_ = statusText(document_, drawing_.statusMessage());
    status_->setToolTip(statusText_);
    cropSize_->setText(cropSizeText(document_));
    elide();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void StatusLine::elide() {
    // Elides from the kept full text each time, so shortening never compounds; ElideMiddle keeps
    // both the start and the end of a long path.
    status_->setText(status_->fontMetrics().elidedText(statusText_, Qt::ElideMiddle, std::max(0, status_->width())));
}
