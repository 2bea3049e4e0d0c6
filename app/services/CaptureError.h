#pragma once

#include <optional>

#include <QString>

#include "platform/ScreenCaptureService.h"

/// Why a capture failed: no display could be matched, or the capture service's own error,
/// passed through unchanged (so that a refused permission can be told apart).
class CaptureError {
public:
    enum class Kind {
        noDisplays,
        service
    };

    /// No screen could be matched to a capturable display.
    static CaptureError noDisplays();
    /// An error of the capture service.
    CaptureError(ScreenCaptureError serviceError);

    Kind kind() const noexcept { return kind_; }
    /// The service's error; absent for noDisplays.
    const std::optional<ScreenCaptureError>& serviceError() const noexcept { return serviceError_; }

    /// The text for the user.
    QString description() const;
    /// True when the user has not allowed this program to record the screen.
    bool isPermissionDenied() const noexcept;

    friend bool operator==(const CaptureError&, const CaptureError&) = default;

private:
    CaptureError() = default;

    Kind kind_ = Kind::noDisplays;
    std::optional<ScreenCaptureError> serviceError_;
};
