#pragma once

#include "core/Geometry.h"
#include "platform/ScreenCaptureService.h"

/// A window that the user can pick by clicking on it.
struct PickableWindow {
    CaptureWindow window; ///< as the capture service knows it; used to capture or record it
    Rect frame;           ///< AppKit global, points

    friend bool operator==(const PickableWindow&, const PickableWindow&) = default;
};
