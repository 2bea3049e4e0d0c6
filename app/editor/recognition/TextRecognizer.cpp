#include "app/editor/recognition/TextRecognizer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include <QMetaObject>
#include <QThreadPool>
#include <QUuid>

#include "app/editor/recognition/ScreenshotReading.h"
#include "core/SensitiveDataDetector.h"

namespace {

class ThreadedRecognitionTask;

// Every hand-over between the threads of a recognition (the work to the
// worker, the result to the context's thread, the context's end) happens
// under this one lock. Qt's own queues carry the work and the result, and
// their locking is invisible to ThreadSanitizer; this lock also states the
// order for it. Held only for moments, never while the engine runs.
std::mutex& handOverMutex() {
    static std::mutex mutex;
    return mutex;
}

// What the task, the worker and the context share.
struct RecognitionShared {
    // Set on the main thread (cancel, destruction of the task or the context),
    // read by the worker and the engine.
    std::atomic<bool> cancelled{false};
    // Under handOverMutex(): the worker posts the result to the context only
    // while contextAlive, and the context's destruction (on the context's
    // thread) clears it, so the worker never posts to a dead object.
    QObject* context = nullptr;
    bool contextAlive = true;
    // Made on the main thread; disconnected there once the result is delivered or the task goes.
    QMetaObject::Connection contextWatch;
    // Main (context) thread only: the task while it exists.
    ThreadedRecognitionTask* task = nullptr;
};

class ThreadedRecognitionTask final : public RecognitionTask {
public:
    ThreadedRecognitionTask(std::shared_ptr<RecognitionShared> shared, std::function<void(RecognitionResult)> done)
        : shared_(std::move(shared)), done_(std::move(done)) {
        shared_->task = this;
    }

    // Main thread. Never waits for the worker.
    ~ThreadedRecognitionTask() override {
        cancel();
        shared_->task = nullptr;
        QObject::disconnect(shared_->contextWatch);
    }

    // Main thread.
    void cancel() override { shared_->cancelled.store(true, std::memory_order_relaxed); }

    // Context (main) thread, from the delivered result.
    void complete(RecognitionResult result) {
        QObject::disconnect(shared_->contextWatch);
        if (shared_->cancelled.load(std::memory_order_relaxed) || !done_) return;
        // The completion may destroy this task: call a moved-out copy.
        auto done = std::move(done_);
        done(std::move(result));
    }

private:
    std::shared_ptr<RecognitionShared> shared_;
    std::function<void(RecognitionResult)> done_;
};

// Worker thread: reads the image, lets go of it and of the engine, and posts
// the result to the context's thread unless the task or the context is gone.
void runRecognition(const std::shared_ptr<RecognitionShared>& shared, QImage image) {
    RecognitionResult result = ScreenshotReading::read(image, shared->cancelled);
    image = QImage();
    if (shared->cancelled.load(std::memory_order_relaxed)) return;
    const std::lock_guard lock(handOverMutex());
    if (!shared->contextAlive) return;
    QMetaObject::invokeMethod(
        shared->context,
        [shared, result = std::move(result)]() mutable {
            // Context thread.
            std::unique_lock deliveryLock(handOverMutex());
            const auto state = shared;
            RecognitionResult delivered = std::move(result);
            deliveryLock.unlock();
            if (state->task) state->task->complete(std::move(delivered));
        },
        Qt::QueuedConnection);
}

std::u16string_view utf16View(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

} // namespace

std::unique_ptr<RecognitionTask> TextRecognizer::recognize(QImage image, QObject* context,
                                                           std::function<void(RecognitionResult)> done) {
    auto shared = std::make_shared<RecognitionShared>();
    shared->context = context;
    // Runs on the context's thread while the context is being destroyed:
    // nobody is left to take the result, so the engine stops too.
    shared->contextWatch = QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr(shared)] {
        if (const auto state = weak.lock()) {
            state->cancelled.store(true, std::memory_order_relaxed);
            const std::lock_guard lock(handOverMutex());
            state->contextAlive = false;
        }
    });
    auto task = std::make_unique<ThreadedRecognitionTask>(shared, std::move(done));
    const std::lock_guard lock(handOverMutex());
    QThreadPool::globalInstance()->start([shared, image = std::move(image)]() mutable {
        // Worker thread.
        std::unique_lock workLock(handOverMutex());
        const auto state = shared;
        QImage work = std::move(image);
        workLock.unlock();
        runRecognition(state, std::move(work));
    });
    return task;
}

std::vector<TextBlock> TextRecognizer::blocks(const std::vector<TextObservation>& observations, int width, int height) {
    std::vector<TextBlock> result;
    for (const TextObservation& observation : observations) {
        if (!observation.text) continue;
        result.push_back({QUuid::createUuid(), *observation.text,
                          imageRectForNormalizedRect(observation.boundingBox, width, height)});
    }
    return result;
}

std::vector<Rect> TextRecognizer::sensitiveRects(const std::vector<TextObservation>& observations, int width,
                                                 int height) {
    std::vector<Rect> rects;
    for (const TextObservation& observation : observations) {
        if (!observation.text) continue;
        for (const SensitiveMatch& match : SensitiveDataDetector::matches(utf16View(*observation.text))) {
            const std::optional<Rect> box = observation.boundingBoxOf(match.range);
            if (!box) continue;
            const Rect rect = imageRectForNormalizedRect(*box, width, height);
            const double padding = std::max(2.0, 0.15 * rect.standardized().height);
            rects.push_back(rect.grownBy(padding).integral());
        }
    }
    return rects;
}
