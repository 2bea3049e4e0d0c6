#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QSizeF>

#include "platform/FrameSource.h"

// The frames of a recording from a PipeWire video stream: the desktop's screen cast of one
// monitor or window (the desktop portal hands out the remote and the node; see
// platform/screencast). The stream's buffers are shared memory (memfd) in BGRx, BGRA, RGBx or
// RGBA with any row stride; each picture is cut to the recorded area, turned into the frames'
// byte order, given the cursor where the desktop sends it as metadata, scaled to the frame size
// where that differs, and handed on.
//
// The desktop sends a picture only when the screen changed (and is asked for at most 30 a
// second). Frames follow the X11 source's rules: at most one in each 1/30 s slot; a picture that
// comes early is kept (the newest wins) and handed on when its slot begins, stamped then; at most
// maxFramesInFlight frames held, a picture that finds them all held is dropped and counted.
//
// Threads: start, stop and the stats on any one thread at a time (the recorder's). The
// handlers, the buffers and the stream's events run on the source's PipeWire thread loop
// (pw_thread_loop), whose lock guards everything the stream uses; start() and stop() take that
// lock to set up and tear down. Frames are released on any thread.
class PipeWireFrameSource final : public FrameSource {
public:
    /// remoteFd: a PipeWire remote (the portal's OpenPipeWireRemote), owned from here on and
    /// closed with the connection. nodeId: the stream's node. logicalSize: the recorded
    /// monitor's size in points (for an area), empty when unknown. target.area is cut from the
    /// stream; target.outputSize is the frames' size (empty: the picture's own).
    /// cursorFromMetadata: the desktop sends the cursor beside the picture (drawn in here when
    /// target.showsCursor), not in it.
    PipeWireFrameSource(RecordingTarget target, int remoteFd, uint32_t nodeId, QSizeF logicalSize,
                        bool cursorFromMetadata);
    ~PipeWireFrameSource() override;
    PipeWireFrameSource(const PipeWireFrameSource&) = delete;
    PipeWireFrameSource& operator=(const PipeWireFrameSource&) = delete;

    /// Connects and waits (at most a few seconds) until the stream flows.
    Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler onEnded) override;
    /// From inside a handler it only marks the source stopped; the caller stops it later.
    void stop() override;
    FrameSourceStats stats() const override;

    /// Pictures the stream brought (before the 30-a-second cap and the drops).
    uint64_t streamPictures() const noexcept { return pictures_.load(); }

    /// The size of every frame (streamFrameSize of the first picture), once start() has
    /// succeeded; the starting thread's. A picture whose size changes later (a window resized)
    /// is scaled into it, keeping its aspect ratio.
    PixelSize frameSize() const noexcept { return frameSize_; }

    struct Stream; // the PipeWire side, on the thread loop

private:
    RecordingTarget target_;
    int remoteFd_;
    uint32_t nodeId_;
    QSizeF logicalSize_;
    bool cursorFromMetadata_;
    std::unique_ptr<Stream> stream_;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> pictures_{0};
    PixelSize frameSize_;
};
