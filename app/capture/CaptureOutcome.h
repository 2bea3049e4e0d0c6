#pragma once

#include <optional>
#include <variant>

#include <QPainterPath>

#include "app/services/DisplaySnapshot.h"
#include "app/services/PickableWindow.h"
#include "core/Geometry.h"
#include "platform/ScreenCaptureService.h"

// How an interactive capture session ended: exactly one of these, once.
// Rectangles and paths are in the overlay view space of the snapshot's screen
// (points, y up from the screen's bottom-left corner).
struct CaptureOutcome {

    struct Region {
        DisplaySnapshot snapshot;
        Rect viewRect;
    };
    struct Freeform {
        DisplaySnapshot snapshot;
        QPainterPath path; // closed
    };
    struct Fullscreen {
        DisplaySnapshot snapshot;
    };
    struct Window {
        CaptureWindow window;
    };
    // Without viewRect the whole display is recorded; with it exactly that area,
    // already rounded outwards to whole points.
    struct RecordDisplay {
        DisplaySnapshot snapshot;
        std::optional<Rect> viewRect;
    };
    struct RecordWindow {
        PickableWindow window;
    };
    struct Cancelled {};

    std::variant<Region, Freeform, Fullscreen, Window, RecordDisplay, RecordWindow, Cancelled> value;
};
