/*
 * Converts grabbed BGRX frames to I420 with libyuv, scaling them first when their size differs
 * from the picture's. A picture of at least splitFromPixels is cut into two bands. The calling
 * thread converts the upper band while the helper thread converts the lower one. runBesides hands
 * the lower band to the helper through job_ under mutex_, and waits until the helper sets
 * jobDone_. The destructor sets quitting_ under the lock and joins the helper.
 */
#include "app/recording/FrameConverter.h"

#include <libyuv.h>

#include "platform/FrameSource.h"

namespace {

// Below this many pixels one thread converts faster than two can be woken and joined.
constexpr int64_t splitFromPixels = 1280 * 720;

void convertRows(const uint8_t* bgrx, std::ptrdiff_t bytesPerLine, const YuvPlanes& picture, int firstRow, int rows) {
    // firstRow is even, so the chroma rows of the band start at firstRow / 2.
    const int chromaRow = firstRow / 2;
    // Each plane pointer is moved to the band's first row: firstRow luma rows down, and firstRow /
    // 2 rows down in the half-height chroma planes.
    libyuv::ARGBToI420(bgrx + firstRow * bytesPerLine, static_cast<int>(bytesPerLine),
                       picture.data[0] + firstRow * picture.stride[0], picture.stride[0],
                       picture.data[1] + chromaRow * picture.stride[1], picture.stride[1],
                       picture.data[2] + chromaRow * picture.stride[2], picture.stride[2], picture.width, rows);
}

} // namespace

// The thread starts here, so it relies on mutex_, wake_ and the flags, which are declared before
// helper_ and are therefore already built.
FrameConverter::FrameConverter() : helper_([this] { helperLoop(); }) {}

FrameConverter::~FrameConverter() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    helper_.join();
}

void FrameConverter::convert(const VideoFrame& frame, const YuvPlanes& picture) {
    const uint8_t* pixels = frame.pixels;
    std::ptrdiff_t bytesPerLine = frame.bytesPerLine;
    if (frame.width != picture.width || frame.height != picture.height) {
        // The scaled copy is tightly packed at 4 bytes per pixel, so its line length is width * 4
        // with no padding.
        const std::ptrdiff_t scaledBytesPerLine = std::ptrdiff_t(picture.width) * 4;
        scaled_.resize(size_t(scaledBytesPerLine) * size_t(picture.height));
        libyuv::ARGBScale(frame.pixels, static_cast<int>(frame.bytesPerLine), frame.width, frame.height, scaled_.data(),
                          static_cast<int>(scaledBytesPerLine), picture.width, picture.height, libyuv::kFilterBilinear);
        pixels = scaled_.data();
        bytesPerLine = scaledBytesPerLine;
    }

    // For example, 1280 × 720 = 921600 pixels is not below the limit and is split; 1280 × 719 is
    // converted on this thread alone.
    if (int64_t(picture.width) * picture.height < splitFromPixels) {
        convertRows(pixels, bytesPerLine, picture, 0, picture.height);
        return;
    }
    // The split is rounded down to an even row so the lower band starts on a chroma row. For
    // height 722, 361 & ~1 = 360, so the upper band has 360 rows and the lower band 362.
    const int split = (picture.height / 2) & ~1;
    // Both lambdas capture locals by reference; those references stay valid because runBesides
    // returns only after both bands are done.
    runBesides([&] { convertRows(pixels, bytesPerLine, picture, split, picture.height - split); },
               [&] { convertRows(pixels, bytesPerLine, picture, 0, split); });
}

void FrameConverter::runBesides(const std::function<void()>& band, const std::function<void()>& own) {
    {
        std::lock_guard lock(mutex_);
        job_ = band;
        jobDone_ = false;
    }
    wake_.notify_all();
    own();
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; jobDone_ turns true only after the helper has
    // finished the band.
    wake_.wait(lock, [this] { return jobDone_; });
}

// Helper thread.
void FrameConverter::helperLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The helper sleeps until there is a job or a stop. A stop wins over a pending job.
        wake_.wait(lock, [this] { return quitting_ || job_; });
        if (quitting_) return;
        // Moving the job out and clearing job_ keeps the wait predicate from running the same band
        // twice.
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        // The lock is released while the band runs, so the calling thread can take it and wait on
        // wake_ in the meantime.
        lock.unlock();
        job();
        lock.lock();
        jobDone_ = true;
        wake_.notify_all();
    }
}
