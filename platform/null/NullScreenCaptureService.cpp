/*
 * Sets the single error that every capture call returns, either the default "not available" one or
 * one the caller gives.
 */
#include "platform/null/NullScreenCaptureService.h"

NullScreenCaptureService::NullScreenCaptureService()
    : error_{ScreenCaptureError::notAvailable,
             QStringLiteral("Screen capture is not available on this desktop: Glimmerframe supports X11 only.")} {}

NullScreenCaptureService::NullScreenCaptureService(ScreenCaptureError error) : error_(std::move(error)) {}
