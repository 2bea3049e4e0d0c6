#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QPainterPath>

#include "app/services/CaptureError.h"
#include "app/services/DisplaySnapshot.h"
#include "app/services/PickableWindow.h"
#include "app/services/Screen.h"
#include "core/CaptureGeometry.h"
#include "core/Geometry.h"
#include "platform/Expected.h"
#include "platform/ScreenCaptureService.h"

/// A fresh picture of one window and its pixels per point.
struct CapturedWindow {
    QImage image;
    double pixelScale = 1;
};

/// The images the capture flow needs, taken through the platform's capture service: one frozen
/// picture per display, the windows the user can pick, a live picture of one window and a lasso
/// cut-out of a snapshot. Holds no state besides the service it talks to.
///
/// Threads: snapshotAllDisplays (with explicit screens), captureDisplayImage and captureWindow
/// may run on a worker thread; the rest on the main thread.
namespace ScreenCapturer {

/// The capture service in use: the X11 one, created on first use (do that early, on the main
/// thread: it starts keeping window pictures from then on).
std::shared_ptr<ScreenCaptureService> service();
/// Replaces the service (tests); nullptr goes back to the default one.
void setService(std::shared_ptr<ScreenCaptureService> service);

/// The displays and on-screen windows, from the service. Main thread.
Expected<ShareableContent, CaptureError> shareableContent();

/// One snapshot per screen that has a display in content, in the screens' order, all taken in
/// parallel. Fails with noDisplays when no screen matches a display, or with the first capture
/// error (no partial list).
Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(const ShareableContent& content,
                                                                         const std::vector<Screen>& screens);
Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(const ShareableContent& content);

/// The windows the user can pick, front-most first: layer 0, at least 20 x 20 points, not
/// (nearly) transparent; frames in AppKit global space. Empty without a primary screen.
std::vector<PickableWindow> pickableWindows(const ShareableContent& content, const std::vector<Screen>& screens);
std::vector<PickableWindow> pickableWindows(const ShareableContent& content);

/// The whole display at round(pointSize x its pixel scale) pixels.
Expected<QImage, CaptureError> captureDisplayImage(const CaptureDisplay& display, Size pointSize);

/// The window alone, captured now, whole also where others cover it, without shadow.
Expected<CapturedWindow, CaptureError> captureWindow(const CaptureWindow& window);

/// The pixels of the snapshot inside a closed path (overlay view space of the snapshot's
/// screen, y up, non-zero winding), on a transparent image the size of the path's pixel bounds.
/// Nothing when the path leaves less than one pixel of the image.
std::optional<QImage> freeform(const DisplaySnapshot& snapshot, const QPainterPath& path, Size viewSize);

/// round(points x scale), halves away from zero, as the images' pixel sizes are chosen; with
/// atLeastOne no side is below 1.
PixelSize pixelSize(Size points, double scale, bool atLeastOne) noexcept;

} // namespace ScreenCapturer
