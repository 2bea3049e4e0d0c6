#pragma once

#include <memory>
#include <mutex>

#include <QPointF>

#include <QDBusConnection>
#include <QObject>

#include "platform/ScreenCaptureService.h"

// Screen capture through the desktop portal (Wayland): the displays are the toolkit's screens,
// stills come from the portal's Screenshot interface (one picture of the whole desktop, cut per
// display) and arrive on a later turn, after the desktop has asked the user where it asks. No
// silent grabs, no window list: capabilities() says so, captureDisplay / captureWindow /
// shareableContent's windows answer notAvailable or nothing.
//
// Main thread: displays, shareableContent, requestDisplayImages. captureDisplay and
// captureWindow answer notAvailable on any thread.
class PortalScreenCaptureService final : public ScreenCaptureService {
public:
    explicit PortalScreenCaptureService(const QDBusConnection& bus);
    ~PortalScreenCaptureService() override;

    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override;
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override;
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay& display) override;
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow& window) override;

    void requestDisplayImages(const std::vector<CaptureDisplay>& displays,
                              CaptureCallback<std::vector<QImage>> done) override;
    void requestWindowImage(const CaptureWindow& window, QObject* context, CaptureCallback<WindowImage> done) override;

    /// A recording through the portal's ScreenCast and PipeWire (platform/screencast), asking
    /// the desktop only when no kept token restores its answer. Any thread.
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override;
    void useRestoreTokenStore(std::shared_ptr<RestoreTokenStore> store) override;

    /// Why windows cannot be captured one by one on this desktop.
    static QString noWindowsReason();

private:
    QDBusConnection bus_;
    QObject context_; ///< owns the requests in flight: none answers once the service is gone
    /// Set once on the main thread before the first recording, read by makeFrameSource after.
    std::shared_ptr<RestoreTokenStore> tokens_;
    /// The primary screen's top-left corner in the desktop's layout when displays() last listed
    /// them (main thread), which the listed frames are relative to; read by makeFrameSource on
    /// any thread.
    mutable std::mutex layoutMutex_;
    QPointF primaryTopLeft_;
};
