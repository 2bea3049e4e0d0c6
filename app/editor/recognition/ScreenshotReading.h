#pragma once

#include <atomic>

#include <QImage>

#include "app/editor/recognition/TextRecognizer.h"

// The whole recognition of one screenshot, run synchronously on the calling
// (worker) thread: the picture is prepared for the engine piece by piece, so
// the working copy stays small whatever the image's size, and the engine's
// boxes are mapped back to the image, normalised.
namespace ScreenshotReading {

// Any thread but the UI thread. Returns early with an empty result once
// `cancelled` is set (another thread may set it at any time).
RecognitionResult read(const QImage& image, const std::atomic<bool>& cancelled);

} // namespace ScreenshotReading
