/*
 * Reads the text in the document's base image in the background and keeps the first successful
 * result. On completion it stores the observations, hands line blocks to RecognizedText, updates
 * the status message and calls every queued completion. Callers go through loadObservations, which
 * answers from the cache, queues behind a running task, or starts a new one. The selection,
 * clipboard and auto-redact actions work from the visible blocks or the cached observations;
 * auto-redaction commits all boxes it finds as one new editor state.
 */
#include "app/editor/DocumentText.h"

#include <set>
#include <utility>

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include "app/editor/CanvasGestures.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/RecognizedText.h"
#include "app/editor/recognition/TextRecognizer.h"

namespace {

// No blocks give an empty string.
QString joinedLines(const std::vector<TextBlock>& blocks) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(blocks.size()));
    for (const TextBlock& block : blocks) lines.push_back(block.text);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

DocumentText::DocumentText(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
                           QObject* parent)
    : QObject(parent), document_(document), drawing_(drawing), text_(text) {
    // However the panel comes up (the Text button, the T key), its lines are read.
    connect(&drawing_, &EditorDrawingSettings::showTextPanelChanged, this, [this](bool shown) {
        // Hiding the panel does not stop a recognition already running.
        if (shown) loadObservations();
    });
}

// The task goes first: its completion refers to this object.
DocumentText::~DocumentText() { task_.reset(); }

void DocumentText::loadObservations(Completion done) {
    if (observations_) {
        if (done) done(observations_);
        return;
    }
    // A call without done only makes sure a recognition is running or done.
    if (done) waiting_.push_back(std::move(done));
    if (!task_) start();
}

void DocumentText::start() {
    ++recognitionsStarted_;
    text_.setRecognizing(true);
    drawing_.setStatusMessage(QStringLiteral("Recognizing text…"));
    task_ = TextRecognizer::recognize(document_.baseImage(), this,
                                      [this](RecognitionResult result) { finish(std::move(result)); });
}

void DocumentText::finish(RecognitionResult result) {
    // The finished task is let go once its completion has returned.
    QMetaObject::invokeMethod(
        this, [finished = std::shared_ptr<RecognitionTask>(std::move(task_))] {}, Qt::QueuedConnection);
    // Waiters are taken out before being called, so any request a waiter makes goes into a fresh
    // list instead of the one being walked.
    std::vector<Completion> waiting = std::exchange(waiting_, {});
    if (result.error) {
        drawing_.setStatusMessage(QStringLiteral("Text recognition failed: ") + *result.error);
        text_.setRecognizing(false);
        // observations_ stays empty on failure, so the next request tries again.
        for (Completion& done : waiting) done(std::nullopt);
        return;
    }
    const QImage& image = document_.baseImage();
    observations_ = std::move(result.observations);
    text_.setTextBlocks(TextRecognizer::blocks(*observations_, image.width(), image.height()));
    drawing_.setStatusMessage(std::nullopt);
    text_.setRecognizing(false);
    // Waiters are called in the order they asked.
    for (Completion& done : waiting) done(observations_);
}

void DocumentText::cancel() {
    if (!task_) return;
    task_.reset();
    waiting_.clear();
    text_.setRecognizing(false);
}

void DocumentText::toggleTextPanel() { drawing_.toggleTextPanel(); }

void DocumentText::toggleSelection(const TextBlock& block) { text_.toggleSelection(block); }

std::vector<TextBlock> DocumentText::visibleBlocks() const { return text_.visibleBlocks(document_.state().crop); }

void DocumentText::selectAllVisible() {
    std::set<QUuid> ids;
    for (const TextBlock& block : visibleBlocks()) ids.insert(block.id);
    text_.setSelectedBlockIDs(std::move(ids));
}

void DocumentText::clearSelection() { text_.setSelectedBlockIDs({}); }

void DocumentText::copyAllText() {
    const std::vector<TextBlock> lines = visibleBlocks();
    const QString joined = joinedLines(lines);
    putOnClipboard(joined);
    // Empty joined text means there were no visible blocks, or only blocks with empty text.
    drawing_.setStatusMessage(joined.isEmpty() ? QStringLiteral("No text found")
                                               : QStringLiteral("Copied %1 lines of text").arg(lines.size()));
}

void DocumentText::copySelectedText() {
    std::vector<TextBlock> lines;
    const std::set<QUuid>& selected = text_.selectedBlockIDs();
    // Keeps the visible-block order, not the selection order; selected ids outside the crop are
    // left out.
    for (TextBlock& block : visibleBlocks())
        if (selected.count(block.id)) lines.push_back(std::move(block));
    putOnClipboard(joinedLines(lines));
    drawing_.setStatusMessage(QStringLiteral("Copied %1 selected lines").arg(lines.size()));
}

void DocumentText::putOnClipboard(const QString& text) {
    // Replaces whatever the clipboard held with this plain text, even when empty.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

void DocumentText::autoRedact() {
    loadObservations([this](const std::optional<Observations>& observations) {
        // Nothing more to report here, because finish() has already set the failure message.
        if (!observations) return; // the status line tells why
        const QImage& image = document_.baseImage();
        // The crop as it is now, after the wait: the person may have cropped meanwhile.
        const Rect crop = document_.state().crop;
        EditorState redacted = document_.state();
        int count = 0;
        // Each sensitive rectangle that meets the crop becomes its own redaction, appended to a
        // copy of the state; rectangles wholly outside the crop are skipped.
        for (const Rect& rect : TextRecognizer::sensitiveRects(*observations, image.width(), image.height())) {
            if (!CanvasGestures::intersects(rect, crop)) continue;
            redacted.annotations = redacted.annotations.appending(Annotation::make(Annotation::Redaction{rect}));
            ++count;
        }
        if (count == 0) {
            drawing_.setStatusMessage(QStringLiteral("No email addresses, phone numbers or card numbers found"));
            return;
        }
        // A single commit for all redactions makes the batch one undo step; when nothing was
        // found, nothing is committed.
        document_.commit(std::move(redacted));
        // One redaction gives "Redacted 1 item", three give "Redacted 3 items".
        drawing_.setStatusMessage(QStringLiteral("Redacted %1 item%2").arg(count).arg(count == 1 ? "" : "s"));
    });
}
