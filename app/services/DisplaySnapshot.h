#pragma once

#include <vector>

#include <QImage>

#include "app/services/Screen.h"
#include "platform/ScreenCaptureService.h"

/// One display frozen at the start of a capture session. Copied freely; the image is shared and
/// never changed.
struct DisplaySnapshot {
    Screen screen;          ///< its frame is the overlay's frame and gives the size in points
    CaptureDisplay display; ///< the same monitor as the capture service knows it
    QImage image;           ///< the whole display at its native pixel size (Format_RGB32)

    /// Pixels per point: the image's width over the screen's, or the screen's backing scale
    /// factor where the screen has no width.
    double pixelScale() const noexcept {
        if (screen.frame.width > 0) return image.width() / screen.frame.width;
        return screen.backingScaleFactor;
    }
};

/// The snapshot of the display under the AppKit-global point, else the first. Not for an empty list.
inline const DisplaySnapshot& snapshotAt(const std::vector<DisplaySnapshot>& snapshots, Point point) {
    for (const DisplaySnapshot& snapshot : snapshots) {
        if (Screen::containsMouse(snapshot.screen.frame, point)) return snapshot;
    }
    return snapshots.front();
}
