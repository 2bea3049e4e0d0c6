#pragma once

#include <atomic>
#include <functional>

#include <QString>

#include "app/recording/GIFExportError.h"
#include "platform/Expected.h"

// Turns a finished movie into an endlessly looping animated GIF.
//
// Frame i of n = max(1, floor(duration * framesPerSecond)) is the decoded frame nearest to
// i / framesPerSecond (within half an interval), turned upright by the track's rotation, scaled to
// at most maxDimension on either side and shown for 1 / framesPerSecond. Each frame gets its own
// dithered palette; only the rectangle that changed since the previous frame is written, with
// unchanged pixels transparent. One decoded frame is held at a time.
//
// The GIF is written to a temporary file in the target's folder and renamed over the target only
// once it is complete: after a failure or a cancellation an old GIF there is untouched and no
// partial file is left.
//
// Threads: exportMovie() blocks for the whole export and must run on a worker thread (the result
// window runs it through QtConcurrent::run). progress is called on that worker thread after each
// frame with (i + 1) / n, never 0 and exactly 1.0 after the last frame; callers that touch widgets
// hop to the main thread themselves. *cancel may be set from any thread; it is checked before
// each frame. Several exports may run at once on different threads.
class GIFExporter {
public:
    static constexpr double defaultFramesPerSecond = 10.0;
    static constexpr int defaultMaxDimension = 960;

    using Progress = std::function<void(double fraction)>;

    /// Writes gifPath from moviePath. progress and cancel may be empty / null.
    static Expected<bool, GIFExportError> exportMovie(const QString& moviePath, const QString& gifPath,
                                                      double framesPerSecond = defaultFramesPerSecond,
                                                      int maxDimension = defaultMaxDimension,
                                                      const Progress& progress = {},
                                                      const std::atomic<bool>* cancel = nullptr);

    /// max(1, floor(durationSeconds * framesPerSecond)).
    static int frameCount(double durationSeconds, double framesPerSecond) noexcept;
};
