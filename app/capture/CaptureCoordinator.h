#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/capture/CaptureOutcome.h"
#include "app/capture/CaptureSession.h"
#include "app/services/Screen.h"
#include "core/CaptureMode.h"

class QTimer;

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
class CaptureCoordinator : public QObject {
    Q_OBJECT
public:
    static CaptureCoordinator& shared();

    void hotkeyPressed();

    // The desktop's capture service and window system, from the program's platform backend;
    // both outlive the coordinator's use of them. Until set, every capture fails with the
    // null backend's "not available".
    void setPlatform(ScreenCaptureService& capture, WindowSystem& windows);

    // Accepted only when idle. With no mode the last used one opens; a still
    // mode is remembered for next time; full screen from a menu or command
    // captures the screen under the pointer at once.
    void start(std::optional<CaptureMode> mode, bool fromMenu);

    // What a finished session reports.
    void handle(const CaptureOutcome& outcome);

    // Saves, copies, announces and opens the image, each as the settings say.
    void deliver(const QImage& image, double pixelScale, const std::optional<Screen>& screen);

    bool isIdle() const { return !presentScheduled_ && !isPreparing_ && !session_; }
    bool isPreparing() const { return isPreparing_; }
    // The capture session on screen, if any.
    CaptureSession* session() const { return session_; }

    // Opens a capture in the editor: the image, its scale, the file it was
    // saved to (empty if none) and the screen to open on.
    using EditorOpener = std::function<void(const QImage& image, double pixelScale, const QString& savedPath,
                                            const std::optional<Screen>& screen)>;
    void setEditorOpener(EditorOpener opener) { editorOpener_ = std::move(opener); }
    void openInEditor(const QImage& image, double pixelScale, const QString& savedPath,
                      const std::optional<Screen>& screen);

Q_SIGNALS:
    // A session is on screen: the snapshots and windows are taken, the
    // overlays and the toolbar shown, and the time to this moment is logged.
    void sessionReady(CaptureMode mode, int displayCount);
    // A session ended with a recording outcome (recordDisplay, recordWindow).
    void recordingRequested(const CaptureOutcome& outcome);
    void delivered(const QString& savedPath);
    // The coordinator went back to idle: a request it took has been handled
    // (a session ended, a capture was delivered, or it failed).
    void becameIdle();

private:
    CaptureCoordinator();

    void present(CaptureMode mode, bool immediateFullscreen, const QElapsedTimer& requestedAt);
    void presentSnapshots(CaptureMode mode, bool immediateFullscreen, const QElapsedTimer& requestedAt,
                          const ShareableContent& content,
                          CaptureResult<std::vector<DisplaySnapshot>, CaptureError> snapshots);
    void handleCaptureFailure(const CaptureError& error);
    // Announces becameIdle when nothing is in progress any more.
    void settle();
    void captureWindowLive(const CaptureOutcome::Window& outcome);
    std::optional<QString> save(const QImage& image, double pixelScale);

    // Some seconds after the last capture, what was kept to make the next one fast goes back to
    // the system: a tray program should be small while it waits.
    void scheduleRelease();

    QTimer* releaseTimer_ = nullptr; // child of this object
    bool presentScheduled_ = false;  // a request waits for its turn of the event loop
    bool isPreparing_ = false;
    QPointer<CaptureSession> session_; // owned; released with deleteLater
    EditorOpener editorOpener_;
    ScreenCaptureService* capture_; // the platform backend's; never null
    WindowSystem* windows_;         // the platform backend's; never null
};

// A failure alert: the message, the error's description and one default button.
void showFailureAlert(const QString& message, const QString& description);
