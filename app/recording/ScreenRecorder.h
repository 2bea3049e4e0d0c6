#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QString>

#include "app/recording/RecorderError.h"
#include "core/CaptureGeometry.h"
#include "core/Geometry.h"
#include "platform/Expected.h"
#include "platform/FrameSource.h"

class ScreenCaptureService;

// Records one screen recording into one MP4 movie (H.264 High, video only) from the frames of a
// platform frame source. One recorder per recording: started at most once, stopped at most once.
//
// While recording, the file on disk is a fragmented MP4 that plays up to about a second before
// now, whatever happens to the program; stop() turns it into an ordinary MP4.
//
// Threads: start() and stop() block and may be called from any thread, one at a time (the
// recording flow calls them on a worker thread so that the user interface goes on). Frames
// arrive on the source's capture thread and wait in a queue of at most
// FrameSource::maxFramesInFlight for the encoding thread, which converts, encodes and writes
// them; a frame that finds the queue full is dropped and counted. onStreamError runs on the
// capture or the encoding thread. cancelStart() is called on another thread (the user
// interface's) while start() runs.
class ScreenRecorder {
public:
    static constexpr int maxWidth = FrameSource::maxFrameWidth;
    static constexpr int maxHeight = FrameSource::maxFrameHeight;
    static constexpr int keyFrameInterval = 60;

    explicit ScreenRecorder(QString outputPath);
    // Finishes the movie when it is still recording (the program quits): nothing recorded is lost.
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    const QString& outputPath() const noexcept { return outputPath_; }

    /// Called once when the recording cannot go on by itself (the recorded window closed, the
    /// monitor went away, the disk is full or a write failed), with the reason. The recorder
    /// does not stop by itself: the caller calls stop(), which keeps what was recorded. Set
    /// before start().
    std::function<void(const QString& reason)> onStreamError;

    /// Starts recording target (its outputSize is computed here and need not be set):
    /// sourceRect, in points from the display's top-left corner, limits a display recording to
    /// an area (absent for a whole display or a window); contentSize is the size in points of
    /// what is recorded without it; pixelScale the pixels per point. Returns once frames flow.
    /// Where the source learns the frames' size only as it starts (FrameSource::sizesFramesAtStart),
    /// the movie takes that size instead (stats().outputSize).
    Expected<bool, RecorderError> start(ScreenCaptureService& capture, RecordingTarget target,
                                        std::optional<Rect> sourceRect, Size contentSize, double pixelScale);

    /// Asks a start() running on another thread to give up where it waits for the desktop (the
    /// user stopped while the desktop still asked what to share; FrameSource::cancelStart): it
    /// then returns RecorderError::Kind::cancelled promptly and leaves no file. A source whose
    /// start waits for nobody starts all the same, and start() succeeds. Any thread; never
    /// blocks.
    void cancelStart();

    /// Stops the frames, writes what is queued, ends the movie at the later of now and the
    /// last frame, and returns the finished movie's path. Also after onStreamError.
    Expected<QString, RecorderError> stop();

    /// Set when the recording was cut short by a write error (the disk filled up): the system's
    /// reason. The movie up to that moment is kept and stop() still returns it. After stop().
    QString interruption() const;

    struct Stats {
        uint64_t framesWritten = 0;
        uint64_t framesDropped = 0; ///< by the source or at the encoder's queue
        PixelSize outputSize;
        int64_t bitRate = 0;
    };
    Stats stats() const;

    /// width x height x 6 bits per second, clamped to 2,000,000 ... 40,000,000.
    static int64_t bitRate(PixelSize size) noexcept;

private:
    struct Pipeline; // the encoding thread, the encoder and the muxer
    QString outputPath_;
    std::unique_ptr<Pipeline> pipeline_;

    // A cancel reaching the source while start() runs on another thread.
    std::mutex cancelMutex_;
    bool cancelRequested_ = false;          ///< guarded by cancelMutex_
    FrameSource* startingSource_ = nullptr; ///< guarded by cancelMutex_: the source while start() runs
};
