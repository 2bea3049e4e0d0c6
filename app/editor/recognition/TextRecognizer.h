#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "app/editor/TextBlock.h"
#include "app/editor/recognition/TextObservation.h"
#include "core/Geometry.h"

// What one recognition gave: the lines in reading order, or why it failed (a
// sentence a user can act on, such as the package that holds a missing model).
struct RecognitionResult {
    std::vector<TextObservation> observations;
    std::optional<QString> error;
};

// A recognition running on a worker thread. Made and destroyed on the main
// thread. Destroying it (or cancel()) asks the engine to stop at its next
// check and returns at once; the worker then lets go of the image and the
// engine's memory by itself, and the completion is never called.
class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    virtual void cancel() = 0;
};

// Reading the text in an image and turning what was read into editor values.
namespace TextRecognizer {

// Main thread. Starts recognising every line of `image` on a worker thread and
// calls `done` on `context`'s thread with the result, unless the task was
// cancelled or destroyed, or `context` destroyed, first. An image without text
// gives an empty list, not an error.
std::unique_ptr<RecognitionTask> recognize(QImage image, QObject* context, std::function<void(RecognitionResult)> done);

// One block per observation with a text, in order, each with a fresh id and
// its box in image space (pixels of a width × height image, origin bottom-left).
std::vector<TextBlock> blocks(const std::vector<TextObservation>& observations, int width, int height);

// The image-space boxes, padded and with integer edges, of every e-mail
// address, phone number and card number in the observations' texts: lines in
// order, findings in a line left to right; a finding without a box is skipped.
std::vector<Rect> sensitiveRects(const std::vector<TextObservation>& observations, int width, int height);

} // namespace TextRecognizer
