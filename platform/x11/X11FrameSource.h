#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/FrameSource.h"

class X11FrameCapture;

// The frames of a recording on X11: a monitor, an area of it or one window, grabbed on a thread
// of its own through a connection of its own.
//
// The thread sleeps in poll() on the connection until something happens: Damage says that the
// recorded pixels changed, XFixes that the cursor changed its shape, or the pointer (asked for
// 30 times a second while the cursor is shown) moved over the recording. It then grabs at most
// 30 times a second: a monitor or an area through MIT-SHM straight into the frame's buffer (plain
// GetImage where the server cannot share memory), a window from its frame's Composite pixmap,
// whole where others cover it, scaled to fit the frame. The cursor is drawn in from XFixes. Our
// own windows (RecordingTarget::excludedWindows) are left out: where one lies over the recorded
// pixels, the frame shows the windows beneath it, composed from their pixmaps.
//
// Threads: start, stop and stats on any one thread at a time (the recorder's); the handlers on
// the capture thread, which owns everything the capture needs (X11FrameCapture) between start()
// and the join in stop(). Frames come from a pool of maxFramesInFlight buffers; a buffer is
// free again when the last copy of its frame goes, on any thread.
class X11FrameSource final : public FrameSource {
public:
    struct Options {
        bool useSharedMemory = true; ///< false: plain GetImage, as for a remote display
        /// false: windows read from the screen, ours painted over from the last frame
        bool useComposite = true;
    };

    /// displayName: the X display to record (empty: $DISPLAY); connected to in start().
    X11FrameSource(RecordingTarget target, Options options, std::string displayName = {});
    ~X11FrameSource() override;
    X11FrameSource(const X11FrameSource&) = delete;
    X11FrameSource& operator=(const X11FrameSource&) = delete;

    Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler onEnded) override;
    /// Not from inside a handler: there it only asks the thread to end, without waiting.
    void stop() override;
    FrameSourceStats stats() const override;

    /// After start(): whether the grabs go through shared memory.
    bool usesSharedMemory() const noexcept { return sharedMemory_; }

private:
    void run(FrameHandler onFrame, EndHandler onEnded);

    RecordingTarget target_;
    Options options_;
    std::string displayName_;
    std::unique_ptr<X11FrameCapture> capture_; ///< the capture thread's while it runs
    std::thread thread_;
    int wakeFd_ = -1; ///< an eventfd that wakes the thread for stop()
    std::atomic<bool> stopping_{false};
    std::atomic<bool> sharedMemory_{false};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> dropped_{0};
};
