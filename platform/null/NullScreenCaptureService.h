#pragma once

#include "platform/ScreenCaptureService.h"

// A capture service that captures nothing: every call fails with one error that says why (no
// display server reached, no backend for this desktop). Lists nothing, can do nothing. Any
// thread.
class NullScreenCaptureService final : public ScreenCaptureService {
public:
    /// Fails with "Screen capture is not available on this desktop."
    NullScreenCaptureService();
    explicit NullScreenCaptureService(ScreenCaptureError error);

    const ScreenCaptureError& error() const noexcept { return error_; }

    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return makeUnexpected(error_); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return makeUnexpected(error_); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override {
        return makeUnexpected(error_);
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(error_);
    }

private:
    ScreenCaptureError error_;
};
