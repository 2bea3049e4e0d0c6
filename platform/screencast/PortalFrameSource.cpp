/*
 * Opens a ScreenCast portal session for the recording target and hands the chosen stream's node to
 * a PipeWireFrameSource, which delivers the frames. start() builds the session options, opens the
 * session again without the kept token when the restored stream does not show the target monitor,
 * and stores any new token the desktop returns. canceller_ is checked after each blocking step,
 * and cancelled() tears down through stop(), which stops the frames before the session closes. The
 * stats and size queries forward to frames_ and give empty values before a start.
 */
#include "platform/screencast/PortalFrameSource.h"

#include <QDBusConnection>

#include "platform/SystemLog.h"
#include "platform/pipewire/PipeWireFrameSource.h"
#include "platform/screencast/RestoreTokenStore.h"
#include "platform/screencast/ScreenCastSession.h"
#include "platform/screencast/StreamMatch.h"

PortalFrameSource::PortalFrameSource(RecordingTarget target, QPointF primaryTopLeft,
                                     std::shared_ptr<RestoreTokenStore> tokens)
    : target_(std::move(target)), primaryTopLeft_(primaryTopLeft), tokens_(std::move(tokens)) {}

PortalFrameSource::~PortalFrameSource() { stop(); }

Expected<bool, ScreenCaptureError> PortalFrameSource::start(FrameHandler onFrame, EndHandler onEnded) {
    // stop() releases session_ but keeps frames_, so a stopped source refuses another start too.
    if (session_ || frames_) {
        return makeUnexpected(
            ScreenCaptureError{ScreenCaptureError::grabFailed, QStringLiteral("The recording has already started.")});
    }
    const bool monitor = target_.kind == RecordingTarget::Kind::display;
    ScreenCastSession::Options options;
    options.source = monitor ? ScreenCastSession::Source::monitor : ScreenCastSession::Source::window;
    options.showsCursor = target_.showsCursor;
    // Only a monitor share asks the desktop to persist the choice; a window is picked anew each
    // time.
    options.persist = monitor;
    options.canceller = &canceller_;
    if (monitor && tokens_) options.restoreToken = tokens_->restoreToken();

    // The target monitor's frame in the portal's layout, relative to primaryTopLeft_, used to find
    // the stream that shows it.
    const QRectF monitorRect = StreamMatch::layoutRect(target_.display.frame, primaryTopLeft_);
    auto session = ScreenCastSession::open(QDBusConnection::sessionBus(), options);
    // Only a restored choice is checked: without a token the desktop asked, and the user's pick is
    // handled below. A cancel skips the second open.
    if (session && monitor && !options.restoreToken.isEmpty() && !canceller_.cancelled() &&
        !StreamMatch::streamShowing(session.value()->streams(), monitorRect)) {
        // The kept choice is another monitor: ask again.
        SystemLog::write("screen cast: the remembered monitor is not the one to record; asking the desktop");
        session.value().reset();
        options.restoreToken.clear();
        session = ScreenCastSession::open(QDBusConnection::sessionBus(), options);
    }
    // A cancel returns before the token is touched, so a kept token survives it.
    if (!session && session.error().code == ScreenCaptureError::cancelled) {
        SystemLog::write("screen cast: cancelled while waiting for the desktop");
        return makeUnexpected(std::move(session).error());
    }
    if (!session) {
        // A token the desktop no longer knows makes it ask again, so only a refusal is reported;
        // a refused token is not worth keeping.
        if (session.error().isPermissionDenied() && tokens_ && !options.restoreToken.isEmpty())
            tokens_->setRestoreToken({});
        return makeUnexpected(std::move(session).error());
    }
    session_ = std::move(session).value();
    // The user's answer is kept even when the recording is cancelled right after it.
    if (monitor && tokens_ && !session_->restoreToken().isEmpty()) tokens_->setRestoreToken(session_->restoreToken());
    // A cancel that came while the desktop answered ends here, closing the new session.
    if (canceller_.cancelled()) return cancelled();

    std::size_t shown = 0;
    if (monitor) {
        // No match means the user chose another monitor in the dialog: an area recording fails, a
        // whole-monitor one keeps shown at 0, the first stream.
        if (const auto found = StreamMatch::streamShowing(session_->streams(), monitorRect)) {
            shown = *found;
        } else if (target_.area) {
            // The user picked another monitor in the desktop's chooser: the area is not on it.
            session_.reset();
            return makeUnexpected(ScreenCaptureError{
                ScreenCaptureError::notAvailable,
                QStringLiteral("The desktop shared another monitor than the one the area is on. Record again and "
                               "choose that monitor.")});
        } else {
            SystemLog::write(
                "screen cast: recording the monitor chosen in the desktop's dialog, not the one asked for");
        }
    }
    // For a window shown stays 0, the first stream the desktop handed out.
    const ScreenCastSession::Stream& stream = session_->streams()[shown];
    auto remote = session_->openPipeWireRemote();
    if (!remote) {
        session_.reset();
        return makeUnexpected(std::move(remote).error());
    }
    // A window stream without a size leaves logical empty; a monitor falls back to its frame in
    // points.
    QSizeF logical;
    if (stream.size) {
        logical = QSizeF(*stream.size);
    } else if (monitor) {
        logical = QSizeF(target_.display.frame.width, target_.display.frame.height);
    }
    RecordingTarget target = target_;
    if (!monitor) {
        // The stream's own size sizes the frames (frameSizeFromStart).
        target.area.reset();
        target.outputSize = {};
    }
    frames_ = std::make_unique<PipeWireFrameSource>(target, *remote, stream.nodeId, logical,
                                                    session_->cursorMode() == ScreenCastSession::CursorMode::metadata);
    auto started = frames_->start(std::move(onFrame), std::move(onEnded));
    if (!started) {
        frames_.reset();
        session_.reset();
        return started;
    }
    // A stop that came while the stream was being connected still counts as one before the start.
    if (canceller_.cancelled()) return cancelled();
    return true;
}

Expected<bool, ScreenCaptureError> PortalFrameSource::cancelled() {
    SystemLog::write("screen cast: cancelled while starting");
    stop();
    return makeUnexpected(ScreenCaptureError{ScreenCaptureError::cancelled,
                                             QStringLiteral("The recording was cancelled before it started.")});
}

void PortalFrameSource::cancelStart() { canceller_.cancel(); }

// Frames stop before the session closes; frames_ is kept, so stats() still answers afterwards.
void PortalFrameSource::stop() {
    if (frames_) frames_->stop();
    session_.reset(); // closes the desktop's side
}

FrameSourceStats PortalFrameSource::stats() const { return frames_ ? frames_->stats() : FrameSourceStats{}; }

// Empty for a monitor recording, and before a start.
PixelSize PortalFrameSource::frameSizeFromStart() const {
    return sizesFramesAtStart() && frames_ ? frames_->frameSize() : PixelSize{};
}

uint64_t PortalFrameSource::streamPictures() const { return frames_ ? frames_->streamPictures() : 0; }
