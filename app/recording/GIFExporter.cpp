#include "app/recording/GIFExporter.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QSaveFile>
#ifdef GLIMMERFRAME_HAVE_OPENMP
#include <omp.h>
#endif

#include "app/recording/GifFrameWriter.h"
#include "app/recording/MovieFrameSampler.h"

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

Unexpected<GIFExportError> failure(GIFExportError::Kind kind, QString cause = {}) {
    return makeUnexpected(GIFExportError{kind, std::move(cause)});
}

// The pictures between the decoding thread (push, spare, fail) and the writing thread (pop,
// recycle, stop).
class PictureQueue {
public:
    static constexpr size_t depth = 2;

    // Decoding thread: waits for room; false once the writer has stopped.
    bool push(MovieFrameSampler::Picture picture) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || ready_.size() < depth; });
        if (stopped_) return false;
        ready_.push_back(std::move(picture));
        changed_.notify_all();
        return true;
    }
    MovieFrameSampler::Picture spare() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        MovieFrameSampler::Picture picture = std::move(spare_.back());
        spare_.pop_back();
        return picture;
    }
    void fail(QString error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        changed_.notify_all();
    }

    // Writing thread: the next picture, or the decoding thread's error.
    Expected<MovieFrameSampler::Picture, QString> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || !error_.isNull(); });
        if (ready_.empty()) return makeUnexpected(error_);
        MovieFrameSampler::Picture picture = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return picture;
    }
    void recycle(MovieFrameSampler::Picture picture) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(picture));
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MovieFrameSampler::Picture> ready_;
    std::vector<MovieFrameSampler::Picture> spare_;
    QString error_;
    bool stopped_ = false;
};

} // namespace

int GIFExporter::frameCount(double durationSeconds, double framesPerSecond) noexcept {
    const double n = std::floor(durationSeconds * framesPerSecond);
    if (!(n >= 1.0)) return 1;
    return n > 1e9 ? 1000000000 : static_cast<int>(n);
}

Expected<bool, GIFExportError> GIFExporter::exportMovie(const QString& moviePath, const QString& gifPath,
                                                        double framesPerSecond, int maxDimension,
                                                        const Progress& progress, const std::atomic<bool>* cancel) {
    using Kind = GIFExportError::Kind;
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0 || framesPerSecond > 100 || maxDimension < 1)
        return failure(Kind::movie, QStringLiteral("The GIF's frame rate or size is out of range."));
    if (cancelled(cancel)) return failure(Kind::cancelled);

    auto opened = MovieFrameSampler::open(moviePath, maxDimension);
    if (!opened) return failure(Kind::movie, opened.error());
    std::unique_ptr<MovieFrameSampler> sampler = std::move(opened.value());
    const int n = frameCount(sampler->durationSeconds(), framesPerSecond);

    // Written beside the target and renamed over it only when complete; dropped otherwise.
    QSaveFile file(gifPath);
    if (!file.open(QIODevice::WriteOnly)) return failure(Kind::cannotCreateFile, file.errorString());
    const auto writeFailure = [&](const GifFrameWriter& writer) {
        return failure(Kind::finalizeFailed,
                       file.error() != QFileDevice::NoError ? file.errorString() : writer.error());
    };

    const int delay = static_cast<int>(std::lround(100.0 / framesPerSecond));
    GifFrameWriter writer(file, sampler->width(), sampler->height(), delay);
    if (!writer.begin()) return writeFailure(writer);

    // Decoding and scaling run on a thread of their own, at most PictureQueue::depth pictures
    // ahead of the quantising and writing on this thread.
    PictureQueue queue;
    std::thread decoding([&] {
        const double tolerance = 0.5 / framesPerSecond;
        for (int i = 0; i < n; ++i) {
            MovieFrameSampler::Picture picture = queue.spare();
            auto sampled = sampler->sample(i / framesPerSecond, tolerance, picture, cancel);
            if (!sampled) {
                queue.fail(sampled.error());
                return;
            }
            if (!queue.push(std::move(picture))) return;
        }
    });
    const auto stopDecoding = [&] {
        queue.stop();
        decoding.join();
    };

#ifdef GLIMMERFRAME_HAVE_OPENMP
    // The quantiser runs single-threaded on this thread; the caller's setting comes back after.
    struct OneQuantiserThread {
        int before = omp_get_max_threads();
        OneQuantiserThread() { omp_set_num_threads(1); }
        ~OneQuantiserThread() { omp_set_num_threads(before); }
    } oneQuantiserThread;
#endif
    for (int i = 0; i < n; ++i) {
        if (cancelled(cancel)) {
            stopDecoding();
            return failure(Kind::cancelled);
        }
        auto picture = queue.pop();
        if (cancelled(cancel)) {
            stopDecoding();
            return failure(Kind::cancelled);
        }
        if (!picture) {
            stopDecoding();
            return failure(Kind::movie, picture.error());
        }
        if (!writer.addFrame(picture.value().rgba.data())) {
            stopDecoding();
            return writeFailure(writer);
        }
        queue.recycle(std::move(picture.value()));
        if (progress) progress(static_cast<double>(i + 1) / n);
    }
    stopDecoding();
    if (!writer.finish()) return writeFailure(writer);
    if (!file.commit()) return failure(Kind::finalizeFailed, file.errorString());
    return true;
}
