#pragma once

#include <memory>

#include <QPointF>

#include "platform/FrameSource.h"
#include "platform/screencast/WaitCanceller.h"

class PipeWireFrameSource;
class RestoreTokenStore;
class ScreenCastSession;

// The frames of a recording on Wayland: a ScreenCast session of the desktop portal for the
// target's monitor (or a window the user picks in the desktop's chooser), read through
// PipeWire (PipeWireFrameSource). A monitor recording passes the kept restore token, so the
// desktop asks only the first time, and keeps the new token the desktop hands back. When the
// desktop restores another monitor than the one asked for, the session is opened again without
// the token and the desktop asks; an area recording fails with a clear message if the user then
// shares another monitor than the area's. A window recording always asks (the chooser is where the
// window is picked).
//
// Threads: start() blocks until the desktop has answered and the stream flows (the user may be
// answering the desktop's question meanwhile, for minutes): call it on a worker thread, never the
// user interface's. cancelStart() on any other thread (the user interface's, when the user stops
// first) wakes that wait: the session is closed, which ends the desktop's question, and start()
// returns ScreenCaptureError::cancelled. Otherwise as FrameSource: start, stop and stats on one
// thread at a time; the handlers on the PipeWire thread loop.
class PortalFrameSource final : public FrameSource {
public:
    /// primaryTopLeft: the primary monitor's top-left corner in the desktop's layout (Qt's global
    /// coordinates), where the portal places its streams; the target's monitor is matched to its
    /// stream there (StreamMatch). tokens: where the restore token is kept; shared with whoever
    /// made the source.
    PortalFrameSource(RecordingTarget target, QPointF primaryTopLeft, std::shared_ptr<RestoreTokenStore> tokens);
    ~PortalFrameSource() override;
    PortalFrameSource(const PortalFrameSource&) = delete;
    PortalFrameSource& operator=(const PortalFrameSource&) = delete;

    Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler onEnded) override;
    void cancelStart() override;
    void stop() override;
    FrameSourceStats stats() const override;
    /// A window's frames take the size of the desktop's stream: the window is picked in the
    /// desktop's dialog, so nobody knew its size before.
    bool sizesFramesAtStart() const override { return target_.kind == RecordingTarget::Kind::window; }
    PixelSize frameSizeFromStart() const override;

    /// Pictures the desktop's stream brought (before the 30-a-second cap and the drops).
    uint64_t streamPictures() const;

private:
    /// Closes what the start opened and says it was cancelled (the start's thread).
    Expected<bool, ScreenCaptureError> cancelled();

    RecordingTarget target_;
    QPointF primaryTopLeft_;
    std::shared_ptr<RestoreTokenStore> tokens_;
    std::unique_ptr<ScreenCastSession> session_;
    std::unique_ptr<PipeWireFrameSource> frames_;
    WaitCanceller canceller_; ///< cancelled by cancelStart (any thread), read while start() runs
};
