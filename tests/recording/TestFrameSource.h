#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <time.h>

#include "platform/FrameSource.h"
#include "platform/ScreenCaptureService.h"

inline int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A frame source that the test drives: the test's thread stands for the capture thread and
// hands over frames with the grab times it chooses. The recorder owns it; the service keeps a
// pointer to the last one it made.
class TestFrameSource final : public FrameSource {
public:
    explicit TestFrameSource(RecordingTarget recorded) : target(std::move(recorded)) {}

    Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler onEnded) override {
        // One that would wait for the desktop's answer gives up when cancelled first.
        if (waitsForDesktop && cancelled_)
            return makeUnexpected(ScreenCaptureError{ScreenCaptureError::cancelled, QStringLiteral("Cancelled.")});
        onFrame_ = std::move(onFrame);
        onEnded_ = std::move(onEnded);
        // A desktop's stream sends its first picture as soon as it flows.
        if (sizesFramesAtStart()) push();
        return true;
    }
    /// Where sizedAtStart is set, the frames' size is learnt while starting (a window picked in
    /// the desktop's own dialog), and the first frame comes before start() returns.
    bool sizesFramesAtStart() const override { return sizedAtStart.width > 0; }
    PixelSize frameSizeFromStart() const override { return sizedAtStart; }
    void cancelStart() override { cancelled_ = true; }
    void stop() override {
        std::this_thread::sleep_for(stopTakes);
        onFrame_ = nullptr;
        onEnded_ = nullptr;
    }
    FrameSourceStats stats() const override { return {delivered_, 0}; }

    /// Hands over a frame of the target's output size (or of the given size) grabbed at
    /// grabbedAtNs (now when 0). Frames show noise that moves from one to the next, so that the
    /// encoder has work to do; handing one over costs next to nothing.
    void push(int64_t grabbedAtNs = 0, int width = 0, int height = 0) {
        if (!onFrame_) return;
        auto frame = std::make_shared<NoiseFrame>();
        const PixelSize size = sizesFramesAtStart() ? sizedAtStart : target.outputSize;
        frame->width = width ? width : size.width;
        frame->height = height ? height : size.height;
        frame->bytesPerLine = std::ptrdiff_t(frame->width) * 4;
        const size_t bytes = size_t(frame->bytesPerLine) * size_t(frame->height + noiseShifts);
        if (!noise_ || noise_->size() != bytes) {
            noise_ = std::make_shared<std::vector<uint8_t>>(bytes);
            for (uint8_t& byte : *noise_) byte = static_cast<uint8_t>(random_());
        }
        frame->noise = noise_;
        frame->pixels = noise_->data() + (delivered_ % noiseShifts) * size_t(frame->bytesPerLine);
        frame->grabbedAtNs = grabbedAtNs ? grabbedAtNs : monotonicNs();
        ++delivered_;
        onFrame_(std::move(frame));
    }

    void end(const QString& reason) {
        if (onEnded_) onEnded_(reason);
    }

    RecordingTarget target;
    /// How long stop() takes, as a desktop's screen cast can take seconds to close.
    std::chrono::milliseconds stopTakes{0};
    PixelSize sizedAtStart;
    /// Its start would wait for the desktop's question: a cancel makes it give up.
    bool waitsForDesktop = false;

private:
    std::atomic<bool> cancelled_{false};
    static constexpr int noiseShifts = 61;
    struct NoiseFrame : VideoFrame {
        std::shared_ptr<const std::vector<uint8_t>> noise;
    };
    std::shared_ptr<std::vector<uint8_t>> noise_;
    FrameHandler onFrame_;
    EndHandler onEnded_;
    uint64_t delivered_ = 0;
    std::minstd_rand random_{7};
};

class TestCaptureService final : public ScreenCaptureService {
public:
    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return makeUnexpected(refusal()); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return makeUnexpected(refusal()); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override {
        return makeUnexpected(refusal());
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(refusal());
    }
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override {
        auto made = std::make_unique<TestFrameSource>(target);
        made->sizedAtStart = sizedAtStart;
        made->waitsForDesktop = waitsForDesktop;
        source = made.get();
        return std::unique_ptr<FrameSource>(std::move(made));
    }

    TestFrameSource* source = nullptr;
    /// Given to the sources made from here on (TestFrameSource::sizedAtStart, waitsForDesktop).
    PixelSize sizedAtStart;
    bool waitsForDesktop = false;

private:
    static ScreenCaptureError refusal() { return {ScreenCaptureError::notAvailable, QStringLiteral("test")}; }
};
