/*
 * Default versions of the asynchronous capture calls. requestDisplayImages grabs every display at
 * once, one std::async thread each, and joins them all before calling done, so done runs on the
 * caller's thread before the call returns. requestWindowImage captures on the pool and hands the
 * result back through a ThreadReply. makeFrameSource refuses.
 */
#include "platform/ScreenCaptureService.h"

#include "platform/FrameSource.h"
#include "platform/ThreadHandOver.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

Expected<std::vector<QImage>, ScreenCaptureError>
captureDisplaysInParallel(ScreenCaptureService& service, const std::vector<CaptureDisplay>& displays) {
    std::mutex failureMutex;
    std::optional<ScreenCaptureError> firstFailure;
    // The first failing grab sets this, so tasks that have not started yet return at once; grabs
    // already running finish, and their images are dropped.
    std::atomic<bool> cancelled = false;
    std::vector<std::future<std::optional<QImage>>> tasks;
    tasks.reserve(displays.size());
    for (const CaptureDisplay& display : displays) {
        // Capturing by reference holds because every future is waited on below, before these
        // locals go out of scope; display points into the caller's vector.
        tasks.push_back(std::async(std::launch::async, [&, display = &display]() -> std::optional<QImage> {
            if (cancelled) return std::nullopt;
            auto image = service.captureDisplay(*display);
            if (image) return std::move(image).value();
            std::lock_guard lock(failureMutex);
            if (!firstFailure) firstFailure = std::move(image).error();
            cancelled = true;
            return std::nullopt;
        }));
    }
    std::vector<QImage> images;
    images.reserve(tasks.size());
    // Waiting in task order keeps the images in display order. With two displays where the second
    // fails, the first image is collected and then thrown away in favour of the error.
    for (auto& task : tasks) {
        std::optional<QImage> image = task.get();
        if (image) images.push_back(std::move(*image));
    }
    // No displays gives an empty vector, not a failure.
    if (firstFailure) return makeUnexpected(std::move(*firstFailure));
    return images;
}

void ScreenCaptureService::requestDisplayImages(const std::vector<CaptureDisplay>& displays,
                                                CaptureCallback<std::vector<QImage>> done) {
    auto images = captureDisplaysInParallel(*this, displays);
    if (images)
        done(CaptureResult<std::vector<QImage>>::taken(std::move(images).value()));
    else
        done(CaptureResult<std::vector<QImage>>::failed(std::move(images).error()));
}

void ScreenCaptureService::requestWindowImage(const CaptureWindow& window, QObject* context,
                                              CaptureCallback<WindowImage> done) {
    // Captured on a pool thread; the answer runs on the context's thread and is dropped when
    // the context is destroyed first. The service outlives every request (it lives as long as
    // the program's platform backend).
    auto* reply = new ThreadReply(context);
    runOnPool([this, window, reply, done = std::move(done)]() mutable {
        auto captured = captureWindow(window);
        auto result = captured ? CaptureResult<WindowImage>::taken(std::move(captured).value())
                               : CaptureResult<WindowImage>::failed(std::move(captured).error());
        reply->send([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

Expected<std::unique_ptr<FrameSource>, ScreenCaptureError>
ScreenCaptureService::makeFrameSource(const RecordingTarget& /*target*/) {
    // Refuses for every target, without looking at it.
    return makeUnexpected(ScreenCaptureError{
        ScreenCaptureError::notAvailable, QStringLiteral("This desktop offers no screen recording to the program.")});
}
