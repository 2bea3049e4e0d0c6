#include "app/capture/CaptureCoordinator.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>

#include "app/capture/ToolbarPanel.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/Notifier.h"
#include "app/services/Permissions.h"
#include "app/services/ScreenCapturer.h"
#include "core/CaptureGeometry.h"
#include "platform/Memory.h"
#include "platform/SystemLog.h"

namespace {

// How long after a capture the buffers kept for the next one are let go.
constexpr int releaseAfterMs = 10000;

} // namespace

CaptureCoordinator::CaptureCoordinator(AppSettings& settings, CaptureDelivery& delivery, ScreenCaptureService& capture,
                                       WindowSystem& windows, QObject* parent)
    : QObject(parent), delivery_(delivery), settings_(settings), capture_(&capture), windows_(&windows) {
    connect(&delivery_, &CaptureDelivery::delivered, this, &CaptureCoordinator::delivered);
}

CaptureCoordinator::~CaptureCoordinator() { delete toolbar_; }

void CaptureCoordinator::setPlatform(ScreenCaptureService& capture, WindowSystem& windows) {
    capture_ = &capture;
    windows_ = &windows;
}

void CaptureCoordinator::hotkeyPressed() {
    // An open session is cancelled, by the same once-only rule as every
    // other way out of it; handle() then forgets it.
    if (session_) {
        session_->finish({CaptureOutcome::Cancelled{}});
        return;
    }
    // Recording and countdown take the shortcut for themselves (start() hands
    // it on); otherwise it asks for a new capture.
    start(std::nullopt, false);
}

void CaptureCoordinator::start(std::optional<CaptureMode> mode, bool fromMenu) {
    if (!isIdle()) return;
    if (recording_ && recording_->busy()) {
        recording_->hotkeyPressed();
        return;
    }
    AppSettings& settings = settings_;
    CaptureMode resolved = settings.lastMode.value();
    if (mode) {
        resolved = *mode;
        if (*mode != CaptureMode::record) settings.lastMode.set(*mode);
    }
    const bool immediateFullscreen = fromMenu && mode == CaptureMode::fullscreen;
    QElapsedTimer requestedAt;
    requestedAt.start();
    // The snapshots are taken on a later turn; a second request before then
    // finds the coordinator busy.
    presentScheduled_ = true;
    QPointer<CaptureCoordinator> self(this);
    QTimer::singleShot(0, this, [self, resolved, immediateFullscreen, requestedAt] {
        if (!self) return;
        self->presentScheduled_ = false;
        self->present(resolved, immediateFullscreen, requestedAt);
    });
}

void CaptureCoordinator::present(CaptureMode mode, bool immediateFullscreen, const QElapsedTimer& requestedAt) {
    // A second request scheduled before the first began.
    if (isPreparing_ || session_) return;
    isPreparing_ = true;

    auto content = ScreenCapturer::shareableContent(*capture_);
    if (!content) {
        handleCaptureFailure(content.error());
        isPreparing_ = false;
        settle();
        return;
    }
    // X11 answers before this returns; a desktop that asks the user first, on a later turn.
    QPointer<CaptureCoordinator> self(this);
    const ShareableContent listed = *content;
    ScreenCapturer::requestSnapshots(
        *capture_, listed, Screen::screens(), [self, mode, immediateFullscreen, requestedAt, listed](auto snapshots) {
            if (self) self->presentSnapshots(mode, immediateFullscreen, requestedAt, listed, std::move(snapshots));
        });
}

void CaptureCoordinator::presentSnapshots(CaptureMode mode, bool immediateFullscreen, const QElapsedTimer& requestedAt,
                                          const ShareableContent& content,
                                          CaptureResult<std::vector<DisplaySnapshot>, CaptureError> result) {
    if (result.state() == CaptureState::cancelled) {
        SystemLog::write("capture cancelled at the desktop's request");
        isPreparing_ = false;
        settle();
        return;
    }
    if (!result.isTaken()) {
        handleCaptureFailure(result.error());
        isPreparing_ = false;
        settle();
        return;
    }
    std::vector<DisplaySnapshot>& snapshots = result.value();
    Permissions::lastKnownScreenCapture() = true;

    if (immediateFullscreen) {
        const DisplaySnapshot& chosen = snapshotAt(snapshots, Screen::mouseLocation());
        deliver(chosen.image, chosen.pixelScale(), chosen.screen);
        isPreparing_ = false;
        scheduleRelease();
        settle();
        return;
    }

    auto windows = ScreenCapturer::pickableWindows(content);
    const int displayCount = static_cast<int>(snapshots.size());
    // A desktop that lists no windows (Wayland) has no window mode: the toolbar says why, and a
    // window mode remembered from elsewhere opens as a rectangle.
    const bool listsWindows = capture_->capabilities().listsWindows;
    if (!listsWindows && mode == CaptureMode::window) mode = CaptureMode::rectangle;
    QPointer<CaptureCoordinator> self(this);
    session_ = new CaptureSession(std::move(snapshots), std::move(windows), mode, settings_, *windows_,
                                  [self](const CaptureOutcome& outcome) {
                                      if (self) self->handle(outcome);
                                  });
    if (!toolbar_) toolbar_ = new ToolbarPanel(session_->toolbarModel(), *windows_);
    session_->useToolbar(toolbar_);
    if (!listsWindows) session_->toolbarModel().setWindowModeUnavailable(windowModeUnavailableReason);
    session_->setBeforeClose([self](const CaptureOutcome& outcome) {
        if (self) self->beforeSessionCloses(outcome);
    });
    session_->show();
    SystemLog::write(QStringLiteral("toolbar shown %1 ms after activation (%2 display(s))")
                         .arg(static_cast<double>(requestedAt.nsecsElapsed()) / 1e6, 0, 'f', 0)
                         .arg(displayCount)
                         .toStdString());
    isPreparing_ = false;
    emit sessionReady(mode, displayCount);
}

void CaptureCoordinator::handleCaptureFailure(const CaptureError& error) {
    SystemLog::write("capture failed: " + error.description().toStdString());
    if (error.isPermissionDenied()) {
        Permissions::lastKnownScreenCapture() = false;
        Permissions::showScreenCaptureAlert();
        return;
    }
    showFailureAlert(QStringLiteral("Couldn't capture the screen"), error.description());
}

void CaptureCoordinator::handle(const CaptureOutcome& outcome) {
    // The session has taken its windows off the screen already; it is
    // released once the event it finished in has been handled.
    if (session_) {
        session_->deleteLater();
        session_ = nullptr;
    }
    // A still was cut (and perhaps copied) while the overlays were still up; else it is cut now.
    std::optional<StillImage> still = std::exchange(cutBeforeClose_, std::nullopt);
    if (!still) still = stillImage(outcome);
    if (still) delivery_.deliverImage(still->image, still->pixelScale, still->screen, still->copied);
    if (const auto* window = std::get_if<CaptureOutcome::Window>(&outcome.value)) captureWindowLive(*window);
    // A recording is handed over below (recordingRequested).
    scheduleRelease();
    if (std::holds_alternative<CaptureOutcome::RecordDisplay>(outcome.value) ||
        std::holds_alternative<CaptureOutcome::RecordWindow>(outcome.value))
        emit recordingRequested(outcome);
    settle();
}

std::optional<CaptureCoordinator::StillImage> CaptureCoordinator::stillImage(const CaptureOutcome& outcome) {
    return std::visit(
        [](const auto& value) -> std::optional<StillImage> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CaptureOutcome::Region>) {
                const QImage& image = value.snapshot.image;
                const Rect frame = value.snapshot.screen.frame;
                const Rect pixels = CaptureGeometry::pixelRect(value.viewRect, {frame.width, frame.height},
                                                               {double(image.width()), double(image.height())});
                if (!(pixels.width >= 1 && pixels.height >= 1)) return std::nullopt;
                QImage cut = image.copy(int(pixels.x), int(pixels.y), int(pixels.width), int(pixels.height));
                if (cut.isNull()) return std::nullopt;
                return StillImage{std::move(cut), value.snapshot.pixelScale(), value.snapshot.screen};
            } else if constexpr (std::is_same_v<T, CaptureOutcome::Freeform>) {
                const Rect frame = value.snapshot.screen.frame;
                if (auto image = ScreenCapturer::freeform(value.snapshot, value.path, {frame.width, frame.height}))
                    return StillImage{std::move(*image), value.snapshot.pixelScale(), value.snapshot.screen};
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, CaptureOutcome::Fullscreen>) {
                return StillImage{value.snapshot.image, value.snapshot.pixelScale(), value.snapshot.screen};
            } else {
                return std::nullopt;
            }
        },
        outcome.value);
}

void CaptureCoordinator::beforeSessionCloses(const CaptureOutcome& outcome) {
    // The overlays still have the keyboard: the clipboard is set now, so that on Wayland (where
    // only the focused program may set it) the capture gets there; it stays served afterwards.
    cutBeforeClose_ = stillImage(outcome);
    if (cutBeforeClose_)
        cutBeforeClose_->copied = delivery_.copyToClipboard(cutBeforeClose_->image, cutBeforeClose_->pixelScale);
}

void CaptureCoordinator::settle() {
    if (isIdle()) emit becameIdle();
}

void CaptureCoordinator::scheduleRelease() {
    if (!releaseTimer_) {
        releaseTimer_ = new QTimer(this);
        releaseTimer_->setSingleShot(true);
        releaseTimer_->setInterval(releaseAfterMs);
        connect(releaseTimer_, &QTimer::timeout, this, [this] {
            if (!isIdle()) return scheduleRelease();
            capture_->releaseBuffers();
            Memory::releaseFreed();
        });
    }
    releaseTimer_->start();
}

void CaptureCoordinator::captureWindowLive(const CaptureOutcome::Window& outcome) {
    const auto primary = Screen::primary();
    const Rect frame = CaptureGeometry::appKitRect(outcome.window.frame, primary ? primary->frame.height : 0);
    std::optional<Screen> screen = Screen::containing({frame.midX(), frame.midY()});
    if (!screen) screen = Screen::main();

    // Captured off the main thread (or after the desktop has asked); the result comes back to it.
    ScreenCapturer::requestWindow(*capture_, outcome.window, this, [this, screen](auto result) {
        if (result.isTaken())
            deliver(result.value().image, result.value().pixelScale, screen);
        else if (result.state() == CaptureState::failed)
            showFailureAlert(QStringLiteral("Couldn't capture the window"), result.error().description());
    });
}

void CaptureCoordinator::deliver(const QImage& image, double pixelScale, const std::optional<Screen>& screen) {
    delivery_.deliverImage(image, pixelScale, screen);
}
