#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "app/editor/recognition/TextObservation.h"

class EditorDocument;
class EditorDrawingSettings;
class RecognizedText;
class RecognitionTask;
struct RecognitionResult;
struct TextBlock;

// What an editor window does with the text in its document's image: reads it
// once (in the background), lists and selects lines, copies them as plain
// text, and blacks out e-mail addresses, phone numbers and card numbers. The
// lines, the selection and the busy flag live in RecognizedText, the status
// messages and the panel's visibility in EditorDrawingSettings; showing the
// text panel starts reading the text if that has not succeeded yet.
//
// Main thread only: the recogniser works on a thread of its own and its result
// is applied here on the main thread. Destroying this object (or cancel())
// stops a recognition under way; nothing is called back afterwards.
class DocumentText : public QObject {
    Q_OBJECT
public:
    using Observations = std::vector<TextObservation>;
    // Called on the main thread with the recognised lines, or with nothing
    // when recognition failed (the status message says why).
    using Completion = std::function<void(const std::optional<Observations>&)>;

    DocumentText(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
                 QObject* parent = nullptr);
    ~DocumentText() override;

    // The recognised lines as the engine gave them; absent until a recognition
    // has succeeded.
    const std::optional<Observations>& observations() const noexcept { return observations_; }

    // Calls done with the lines, at once when they were read before. Otherwise
    // reads the whole base image, saying "Recognizing text…" meanwhile; a
    // request made while a recognition runs waits for that one instead of
    // starting another. A failure leaves the lines absent, so the next request
    // tries again.
    void loadObservations(Completion done = {});
    // Stops a recognition under way; its waiting requests are dropped.
    void cancel();
    // Whether the engine is working for this document now.
    bool isRunning() const noexcept { return task_ != nullptr; }
    // How many recognitions this document has started (the engine's runs).
    int recognitionsStarted() const noexcept { return recognitionsStarted_; }

    // Shows or hides the text panel (showing it selects the text tool and
    // reads the text; hiding it while the text tool is current returns to the pen).
    void toggleTextPanel();
    void toggleSelection(const TextBlock& block);
    // The lines that meet the crop, in order.
    std::vector<TextBlock> visibleBlocks() const;
    // The selection becomes the visible lines, or nothing.
    void selectAllVisible();
    void clearSelection();
    // Puts the visible lines (all, or those selected) on the clipboard as plain
    // text, one line per row, and says how many.
    void copyAllText();
    void copySelectedText();

    // Blacks out every e-mail address, phone number and card number read in
    // the image whose box meets the crop, in one undo step, reading the text
    // first when needed; the status message says how many.
    void autoRedact();

private:
    void start();
    void finish(RecognitionResult result);
    void putOnClipboard(const QString& text);

    EditorDocument& document_;
    EditorDrawingSettings& drawing_;
    RecognizedText& text_;
    std::optional<Observations> observations_;
    std::unique_ptr<RecognitionTask> task_;
    // The requests waiting for the running recognition, in order.
    std::vector<Completion> waiting_;
    int recognitionsStarted_ = 0;
};
