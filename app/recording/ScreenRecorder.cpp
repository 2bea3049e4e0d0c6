#include "app/recording/ScreenRecorder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <time.h>
#include <unistd.h>

#include "app/recording/FrameConverter.h"
#include "app/recording/MovieWriter.h"
#include "platform/Mp4FileFinisher.h"
#include "platform/ScreenCaptureService.h"
#include "platform/SystemLog.h"

// Threads of a recording:
// - the caller's thread (start, stop, the destructor): sets the pipeline up, opens the movie,
//   and after stop has stopped the source and joined the encoding thread, ends the movie;
// - the source's capture thread: onFrame puts a frame into `queue` (under `mutex`), or drops it
//   when the queue is full; onEnded reports the end of the stream;
// - the encoding thread: takes the frames out of `queue`, converts them (with the converter's
//   helper thread), encodes and writes them. It alone touches the writer and the converter while
//   it runs. When no frame came for a second it encodes the last picture once more, so that the
//   file on disk always reaches to a second or two before now, also on a still screen.
// What more than one of them touches is guarded by `mutex`, or atomic.

namespace {

int64_t monotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t ticksFromNs(int64_t ns) { return ns * MovieWriter::ticksPerSecond / 1'000'000'000; }

constexpr int64_t repeatAfterNs = 1'000'000'000;

} // namespace

struct ScreenRecorder::Pipeline {
    // Set by start() before the encoding thread runs (the capture thread never reads them);
    // read-only afterwards.
    PixelSize size;
    int64_t bitRate = 0;
    std::function<void(const QString&)> onStreamError;
    std::unique_ptr<FrameSource> source;

    // The encoding thread's own while it runs, the caller's before and after.
    MovieWriter writer;
    FrameConverter converter;
    int64_t lastEncodedNs = 0; ///< the monotonic time of the last picture encoded
    bool haveFrame = false;

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::deque<std::shared_ptr<const VideoFrame>> queue;
    // Written and read under mutex as well; atomic so that a stop from a thread whose unlocks
    // ThreadSanitizer misses (one that started a child process through QProcess: see
    // tests/support/TsanProcessStart.cpp) is still seen in order.
    std::atomic<bool> stopping{false};
    bool sessionStarted = false;
    int64_t firstFrameNs = 0; ///< the grab time of the first accepted frame: the movie's start
    uint64_t droppedAtQueue = 0;
    uint64_t framesWritten = 0;
    QString interruption;

    std::atomic<bool> streamErrorReported{false};
    std::thread encoding;
    bool stopped = false; ///< the caller's thread only

    // Capture thread.
    void accept(std::shared_ptr<const VideoFrame> frame) {
        {
            std::lock_guard lock(mutex);
            if (stopping || !interruption.isEmpty()) return;
            if (!sessionStarted) {
                sessionStarted = true;
                firstFrameNs = frame->grabbedAtNs;
            }
            if (queue.size() >= size_t(FrameSource::maxFramesInFlight)) {
                ++droppedAtQueue;
                return;
            }
            queue.push_back(std::move(frame));
        }
        wake.notify_one();
    }

    // Capture or encoding thread; only the first call reaches the caller.
    void reportStreamError(const QString& reason) {
        if (streamErrorReported.exchange(true)) return;
        if (onStreamError) onStreamError(reason);
    }

    // Encoding thread.
    void encodeLoop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait_for(lock, std::chrono::nanoseconds(repeatAfterNs), [this] { return stopping || !queue.empty(); });
            if (!queue.empty()) {
                std::shared_ptr<const VideoFrame> frame = std::move(queue.front());
                queue.pop_front();
                const int64_t start = firstFrameNs;
                lock.unlock();
                const bool written = encodeFrame(*frame, start);
                frame.reset();
                lock.lock();
                if (written)
                    ++framesWritten;
                else if (!writeFailed(lock))
                    break;
                continue;
            }
            if (stopping) break;
            if (haveFrame && monotonicNowNs() - lastEncodedNs >= repeatAfterNs) {
                const int64_t start = firstFrameNs;
                lock.unlock();
                const bool written = repeatFrame(start);
                lock.lock();
                if (!written && !writeFailed(lock)) break;
            }
        }
    }

    // Encoding thread, mutex held. Records the writer's failure, lets go of the queued frames and
    // tells the caller (with the mutex let go meanwhile). False: the loop should end.
    bool writeFailed(std::unique_lock<std::mutex>& lock) {
        if (!writer.failed()) return true;
        interruption = writer.failure();
        queue.clear();
        lock.unlock();
        SystemLog::write("recording interrupted: " + interruption.toStdString());
        reportStreamError(interruption);
        lock.lock();
        return false;
    }

    // Encoding thread.
    bool encodeFrame(const VideoFrame& frame, int64_t startNs) {
        const YuvPlanes picture = writer.picture();
        if (!picture.data[0]) return false;
        converter.convert(frame, picture);
        haveFrame = true;
        lastEncodedNs = std::max(frame.grabbedAtNs, lastEncodedNs);
        return writer.encode(nextPts(frame.grabbedAtNs, startNs));
    }

    // Encoding thread: the last picture once more, stamped now.
    bool repeatFrame(int64_t startNs) {
        lastEncodedNs = monotonicNowNs();
        return writer.encode(nextPts(lastEncodedNs, startNs));
    }

    int64_t nextPts(int64_t ns, int64_t startNs) const {
        return std::max(ticksFromNs(ns - startNs), writer.lastPts() + 1);
    }

    void startEncoding() {
        encoding = std::thread([this] { encodeLoop(); });
    }

    // Caller's thread: no frame is handled once this returns. The encoding thread ends first:
    // while the source winds down (a screen cast takes seconds to close) no picture comes, and
    // the thread would encode the last one again, stamped later than the stop.
    void stopThreads() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (encoding.joinable()) encoding.join();
        if (source) source->stop();
    }
};

ScreenRecorder::ScreenRecorder(QString outputPath) : outputPath_(std::move(outputPath)) {}

ScreenRecorder::~ScreenRecorder() {
    if (pipeline_ && !pipeline_->stopped) (void)stop();
}

int64_t ScreenRecorder::bitRate(PixelSize size) noexcept {
    const int64_t bits = int64_t(size.width) * int64_t(size.height) * 6;
    return std::clamp<int64_t>(bits, 2'000'000, 40'000'000);
}

Expected<bool, RecorderError> ScreenRecorder::start(ScreenCaptureService& capture, RecordingTarget target,
                                                    std::optional<Rect> sourceRect, Size contentSize,
                                                    double pixelScale) {
    if (pipeline_) return makeUnexpected(RecorderError{RecorderError::Kind::writerFailed, {}});

    const Size base = sourceRect ? Size{sourceRect->width, sourceRect->height} : contentSize;
    const PixelSize size =
        CaptureGeometry::videoPixelSize(Size{base.width * pixelScale, base.height * pixelScale}, maxWidth, maxHeight);
    target.outputSize = size;
    if (sourceRect && target.kind == RecordingTarget::Kind::display) target.area = sourceRect;

    const QByteArray file = outputPath_.toUtf8();
    if (::access(file.constData(), F_OK) == 0 && ::unlink(file.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return makeUnexpected(
            RecorderError{RecorderError::Kind::fileSystem,
                          QStringLiteral("The old file at “%1” couldn't be removed: %2.").arg(outputPath_, reason)});
    }

    auto pipeline = std::make_unique<Pipeline>();
    pipeline->size = size;
    pipeline->bitRate = bitRate(size);
    pipeline->onStreamError = onStreamError;

    // Removes what this failed start made, so that nothing is left behind.
    auto failStart = [&](RecorderError error, bool fileCreated) -> Expected<bool, RecorderError> {
        pipeline->stopThreads();
        pipeline->writer.abandon();
        if (fileCreated) ::unlink(file.constData());
        return makeUnexpected(std::move(error));
    };

    auto source = capture.makeFrameSource(target);
    if (!source) {
        const ScreenCaptureError& error = source.error();
        return failStart(RecorderError{RecorderError::Kind::capture, error.description, error.isPermissionDenied()},
                         false);
    }
    pipeline->source = std::move(source.value());
    // From here until start() returns, a cancel from another thread reaches the source (one that
    // came earlier at once). The source outlives this scope's end in either case.
    {
        std::lock_guard lock(cancelMutex_);
        startingSource_ = pipeline->source.get();
        if (cancelRequested_) startingSource_->cancelStart();
    }
    struct Unwatch {
        ScreenRecorder* recorder;
        ~Unwatch() {
            std::lock_guard lock(recorder->cancelMutex_);
            recorder->startingSource_ = nullptr;
        }
    } unwatch{this};

    Pipeline* p = pipeline.get();
    const auto startSource = [p] {
        return p->source->start(
            [p](std::shared_ptr<const VideoFrame> frame) {
                if (frame && frame->pixels) p->accept(std::move(frame));
            },
            [p](const QString& why) {
                SystemLog::write("recording stream stopped: " + why.toStdString());
                p->reportStreamError(why);
            });
    };
    const auto captureFailed = [](const ScreenCaptureError& error) {
        if (error.code == ScreenCaptureError::cancelled) return RecorderError{RecorderError::Kind::cancelled, {}};
        return RecorderError{RecorderError::Kind::capture, error.description, error.isPermissionDenied()};
    };
    QString reason;
    bool created = false;
    if (pipeline->source->sizesFramesAtStart()) {
        // The desktop's answer sizes the frames: the movie is opened for them once the source
        // runs. Frames that come meanwhile wait in the queue for the encoding thread.
        auto started = startSource();
        if (!started) return failStart(captureFailed(started.error()), false);
        const PixelSize sized = pipeline->source->frameSizeFromStart();
        if (sized.width < 2 || sized.height < 2)
            return failStart(captureFailed({ScreenCaptureError::grabFailed,
                                            QStringLiteral("The desktop's stream has no size to record.")}),
                             false);
        pipeline->size = sized;
        pipeline->bitRate = bitRate(sized);
        if (!pipeline->writer.open(outputPath_, sized, pipeline->bitRate, keyFrameInterval, &reason, &created))
            return failStart(RecorderError{RecorderError::Kind::writerFailed, reason}, created);
        pipeline->startEncoding();
    } else {
        if (!pipeline->writer.open(outputPath_, size, pipeline->bitRate, keyFrameInterval, &reason, &created))
            return failStart(RecorderError{RecorderError::Kind::writerFailed, reason}, created);
        pipeline->startEncoding();
        auto started = startSource();
        if (!started) return failStart(captureFailed(started.error()), true);
    }
    pipeline_ = std::move(pipeline);
    return true;
}

void ScreenRecorder::cancelStart() {
    std::lock_guard lock(cancelMutex_);
    cancelRequested_ = true;
    if (startingSource_) startingSource_->cancelStart();
}

Expected<QString, RecorderError> ScreenRecorder::stop() {
    if (!pipeline_ || pipeline_->stopped) return makeUnexpected(RecorderError{RecorderError::Kind::writerFailed, {}});
    Pipeline& p = *pipeline_;
    // The movie lasts until the user stopped, not until the queue has been written.
    const int64_t stoppedAtNs = monotonicNowNs();
    p.stopThreads();
    p.stopped = true;
    const QByteArray file = outputPath_.toUtf8();

    // The encoding thread has ended: what it shared is the caller's alone now.
    if (!p.sessionStarted) {
        p.writer.abandon();
        ::unlink(file.constData());
        return makeUnexpected(RecorderError{RecorderError::Kind::noFrames, {}});
    }
    if (!p.interruption.isEmpty()) {
        // Cut short by a write error: the fragments on disk are the movie.
        p.writer.abandon();
    } else {
        const int64_t endNs = std::max(stoppedAtNs, p.lastEncodedNs);
        // Ending the movie may fail (the disk filled up at the last moment): what was written plays.
        if (!p.writer.finish(ticksFromNs(endNs - p.firstFrameNs))) p.interruption = p.writer.failure();
    }
    // An ordinary MP4 seeks at once in every player; the fragmented one plays as well, so a movie
    // that cannot be finished is kept as it is.
    if (auto notFinished = finishFragmentedMp4(file.toStdString()))
        SystemLog::write("recording left fragmented: " + *notFinished);
    return outputPath_;
}

QString ScreenRecorder::interruption() const {
    if (!pipeline_) return {};
    std::lock_guard lock(pipeline_->mutex);
    return pipeline_->interruption;
}

ScreenRecorder::Stats ScreenRecorder::stats() const {
    Stats stats;
    if (!pipeline_) return stats;
    stats.outputSize = pipeline_->size;
    stats.bitRate = pipeline_->bitRate;
    const uint64_t droppedBySource = pipeline_->source ? pipeline_->source->stats().dropped : 0;
    std::lock_guard lock(pipeline_->mutex);
    stats.framesWritten = pipeline_->framesWritten;
    stats.framesDropped = pipeline_->droppedAtQueue + droppedBySource;
    return stats;
}
