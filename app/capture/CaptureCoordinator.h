#pragma once

#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/capture/CaptureOutcome.h"
#include "app/capture/CaptureSession.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/RecordingControl.h"
#include "app/services/Screen.h"
#include "core/CaptureMode.h"

class QTimer;
class ToolbarPanel;

class CaptureError;
class ScreenCaptureService;
class WindowSystem;
struct ShareableContent;
template <typename T, typename E>
class CaptureResult;
struct DisplaySnapshot;

// Turns a request (the global shortcut, a tray command, a command sent to the
// running instance) into a delivered screenshot or a started recording. One
// instance; main thread only.
//
// Situations, and what the shortcut does in each:
//   idle            opens a capture session
//   preparing       nothing (snapshots are being taken)
//   session open    cancels the session
//   counting down   cancels the countdown
//   recording       stops the recording
//   stopping        nothing
class AppSettings;

class CaptureCoordinator : public QObject {
    Q_OBJECT
public:
    // One coordinator, made by the composition root. Finished screenshots go
    // to delivery, which must outlive the coordinator.
    // capture and windows are the platform backend's, which outlives the coordinator.
    CaptureCoordinator(AppSettings& settings, CaptureDelivery& delivery, ScreenCaptureService& capture,
                       WindowSystem& windows, QObject* parent = nullptr);
    ~CaptureCoordinator() override;

    CaptureDelivery& delivery() const noexcept { return delivery_; }

    // What the toolbar says about the window mode where the desktop lists no windows.
    static inline const QString windowModeUnavailableReason =
        QStringLiteral("Window capture is not available on this desktop: it does not let programs see other "
                       "windows. Select the window's area with Rectangle instead.");

    void hotkeyPressed();

    // The recording that takes the shortcut and the capture requests while it is busy (none:
    // there is no recording). It outlives the coordinator's use of it.
    void setRecordingControl(RecordingControl* recording) { recording_ = recording; }

    // Replaces the desktop's capture service and window system (tests swap them between
    // captures); both outlive the coordinator's use of them.
    void setPlatform(ScreenCaptureService& capture, WindowSystem& windows);

    // Accepted only when idle. With no mode the last used one opens; a still
    // mode is remembered for next time; full screen from a menu or command
    // captures the screen under the pointer at once. While a recording is busy
    // the request acts as the shortcut does on it (stops it, or cancels its
    // countdown) and opens nothing.
    void start(std::optional<CaptureMode> mode, bool fromMenu);

    // What a finished session reports.
    void handle(const CaptureOutcome& outcome);

    bool isIdle() const { return !presentScheduled_ && !isPreparing_ && !session_; }
    bool isPreparing() const { return isPreparing_; }
    // The capture session on screen, if any.
    CaptureSession* session() const { return session_; }

Q_SIGNALS:
    // A session is on screen: the snapshots and windows are taken, the
    // overlays and the toolbar shown, and the time to this moment is logged.
    void sessionReady(CaptureMode mode, int displayCount);
    // A session ended with a recording outcome (recordDisplay, recordWindow).
    void recordingRequested(const CaptureOutcome& outcome);
    // A screenshot of this coordinator was delivered (CaptureDelivery::delivered).
    void delivered(const QString& savedPath);
    // The coordinator went back to idle: a request it took has been handled
    // (a session ended, a capture was delivered, or it failed).
    void becameIdle();

private:
    void present(CaptureMode mode, bool immediateFullscreen, const QElapsedTimer& requestedAt);
    void presentSnapshots(CaptureMode mode, bool immediateFullscreen, const QElapsedTimer& requestedAt,
                          const ShareableContent& content,
                          CaptureResult<std::vector<DisplaySnapshot>, CaptureError> snapshots);
    void handleCaptureFailure(const CaptureError& error);
    // Announces becameIdle when nothing is in progress any more.
    void settle();
    void captureWindowLive(const CaptureOutcome::Window& outcome);

    // A still capture's picture, cut from its snapshot.
    struct StillImage {
        QImage image;
        double pixelScale = 1;
        std::optional<Screen> screen;
        bool copied = false; ///< already on the clipboard
    };
    static std::optional<StillImage> stillImage(const CaptureOutcome& outcome);
    void beforeSessionCloses(const CaptureOutcome& outcome);
    void deliver(const QImage& image, double pixelScale, const std::optional<Screen>& screen);

    // Some seconds after the last capture, what was kept to make the next one fast goes back to
    // the system: a tray program should be small while it waits.
    void scheduleRelease();

    CaptureDelivery& delivery_;
    QTimer* releaseTimer_ = nullptr; // child of this object
    bool presentScheduled_ = false;  // a request waits for its turn of the event loop
    bool isPreparing_ = false;
    QPointer<CaptureSession> session_; // owned; released with deleteLater
    // The capture toolbar, made for the first session and kept hidden for the next ones: its
    // widgets and window are ready when the shortcut comes. Owned.
    QPointer<ToolbarPanel> toolbar_;
    std::optional<StillImage> cutBeforeClose_; // the ending session's still, cut while it was up
    AppSettings& settings_;
    ScreenCaptureService* capture_; // the platform backend's; never null
    WindowSystem* windows_;         // the platform backend's; never null
    RecordingControl* recording_ = nullptr;
};
