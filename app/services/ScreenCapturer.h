#pragma once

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

/// The images the capture flow needs, taken through the platform's capture service (passed in,
/// owned by the program's platform backend): one frozen picture per display, the windows the
/// user can pick, a live picture of one window and a lasso cut-out of a snapshot. Holds no state.
///
/// Threads: snapshotAllDisplays (with explicit screens), captureDisplayImage and captureWindow
/// may run on a worker thread; the rest on the main thread.
namespace ScreenCapturer {

/// The displays and on-screen windows, from the service. Main thread.
Expected<ShareableContent, CaptureError> shareableContent(ScreenCaptureService& service);

/// One snapshot per screen that has a display in content, in the screens' order, all taken in
/// parallel; what the capture flow starts with. `done` runs once on the calling thread: before
/// this returns where the service grabs silently (X11), later where it asks the user first.
/// Fails with noDisplays when no screen matches a display, or with the first capture error (no
/// partial list); cancelled when the user declined.
void requestSnapshots(ScreenCaptureService& service, const ShareableContent& content,
                      const std::vector<Screen>& screens,
                      CaptureCallback<std::vector<DisplaySnapshot>, CaptureError> done);

/// The same, for a service that answers at once (capabilities().silentDisplayCapture); where the
/// answer would come later this fails with notAvailable.
Expected<std::vector<DisplaySnapshot>, CaptureError>
snapshotAllDisplays(ScreenCaptureService& service, const ShareableContent& content, const std::vector<Screen>& screens);
Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(ScreenCaptureService& service,
                                                                         const ShareableContent& content);

/// The windows the user can pick, front-most first: layer 0, at least 20 x 20 points, not
/// (nearly) transparent; frames in AppKit global space. Empty without a primary screen.
std::vector<PickableWindow> pickableWindows(const ShareableContent& content, const std::vector<Screen>& screens);
std::vector<PickableWindow> pickableWindows(const ShareableContent& content);

/// The whole display at round(pointSize x its pixel scale) pixels.
Expected<QImage, CaptureError> captureDisplayImage(ScreenCaptureService& service, const CaptureDisplay& display,
                                                   Size pointSize);

/// The window alone, captured now, whole also where others cover it, without shadow.
Expected<CapturedWindow, CaptureError> captureWindow(ScreenCaptureService& service, const CaptureWindow& window);

/// The same, answered on a later turn on context's thread (dropped once context is gone); the
/// capture itself runs off that thread, or waits for the user where the desktop asks.
void requestWindow(ScreenCaptureService& service, const CaptureWindow& window, QObject* context,
                   CaptureCallback<CapturedWindow, CaptureError> done);

/// The pixels of the snapshot inside a closed path (overlay view space of the snapshot's
/// screen, y up, non-zero winding), on a transparent image the size of the path's pixel bounds.
/// Nothing when the path leaves less than one pixel of the image.
std::optional<QImage> freeform(const DisplaySnapshot& snapshot, const QPainterPath& path, Size viewSize);

/// round(points x scale), halves away from zero, as the images' pixel sizes are chosen; with
/// atLeastOne no side is below 1.
PixelSize pixelSize(Size points, double scale, bool atLeastOne) noexcept;

} // namespace ScreenCapturer
