/*
 * Builds the two kinds of capture error and turns either into user text or a permission answer.
 */
#include "app/services/CaptureError.h"

#include <utility>

CaptureError CaptureError::noDisplays() { return CaptureError(); }

CaptureError::CaptureError(ScreenCaptureError serviceError)
    : kind_(Kind::service), serviceError_(std::move(serviceError)) {}

QString CaptureError::description() const {
    if (kind_ == Kind::noDisplays) return QStringLiteral("No displays are available to capture.");
    // Only the service kind gets here, and its constructor always fills serviceError_.
    return serviceError_->description;
}

bool CaptureError::isPermissionDenied() const noexcept { return serviceError_ && serviceError_->isPermissionDenied(); }
