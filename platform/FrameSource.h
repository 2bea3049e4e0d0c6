#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "core/CaptureGeometry.h"
#include "core/Geometry.h"
#include "platform/Expected.h"
#include "platform/ScreenCaptureError.h"
#include "platform/ScreenCaptureService.h"

// The frames of a screen recording, as the desktop hands them out: a monitor, an area of it or
// one window, grabbed on a thread of the source's own at most 30 times a second and only when
// something changed (the picture or the pointer).
//
// Threads: the recorder creates, starts and stops a source from one thread at a time (any
// thread). The source calls onFrame and onEnded on its own capture thread, never after stop()
// has returned. A frame's pixels stay valid and unchanged while its shared pointer lives; the
// source keeps at most maxFramesInFlight of them alive at once and drops a grab (counting it)
// when all are still held, so a slow consumer never makes it queue without bound.

/// What to record.
struct RecordingTarget {
    enum class Kind {
        display,
        window
    };
    Kind kind = Kind::display;

    CaptureDisplay display; ///< kind display: the monitor
    /// kind display: the part of the monitor to record, in points from the monitor's top-left
    /// corner (y down); absent for the whole monitor.
    std::optional<Rect> area;
    CaptureWindow window; ///< kind window: the window, followed as it moves and resizes

    /// Windows of our own (the recording's control panel and border, as native window ids) that
    /// never appear in a frame: where one lies over recorded pixels, the frame shows what is
    /// beneath it.
    std::vector<uint64_t> excludedWindows;

    /// The size of every frame in pixels (even sides); the picture is scaled to fit it, keeping
    /// its aspect ratio, where the recorded pixels differ (a window that was resized).
    PixelSize outputSize;
    bool showsCursor = true;
};

/// One grabbed picture: 32-bit pixels, byte order B, G, R, X (the fourth byte is undefined).
struct VideoFrame {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t bytesPerLine = 0;
    /// When the pixels were grabbed, on the monotonic clock (CLOCK_MONOTONIC), in nanoseconds.
    int64_t grabbedAtNs = 0;
};

struct FrameSourceStats {
    uint64_t delivered = 0; ///< frames handed to onFrame
    uint64_t dropped = 0;   ///< grabs skipped because every buffer was still held
};

class FrameSource {
public:
    static constexpr int maxFramesPerSecond = 30;
    static constexpr int maxFramesInFlight = 6;
    /// The largest frames of a recording, in pixels (what the movie's encoder is set up for).
    static constexpr int maxFrameWidth = 4096;
    static constexpr int maxFrameHeight = 2304;

    virtual ~FrameSource() = default;

    /// Called on the capture thread for every new frame; must return quickly.
    using FrameHandler = std::function<void(std::shared_ptr<const VideoFrame>)>;
    /// Called once on the capture thread when the stream ends by itself (the window closed, the
    /// monitor went away, the server connection broke), with a sentence saying why. No frame
    /// follows.
    using EndHandler = std::function<void(const QString& reason)>;

    /// Starts the capture thread; the first frame (the picture as it is now) follows at once.
    /// Fails when the target cannot be recorded (gone, refused), before any frame.
    virtual Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler onEnded) = 0;

    /// Asks a start() under way on another thread (or one still to come) to give up waiting for
    /// the desktop, because the user stopped the recording before it began. A source that waits
    /// for the user's answer to the desktop's question then closes what it opened and start()
    /// returns promptly with ScreenCaptureError::cancelled; once start() is past its wait (or has
    /// returned) the call changes nothing. Sources whose start waits for nobody ignore it (the
    /// default): theirs ends by itself within moments.
    /// Any thread, while start() runs on another; never blocks. Safe to call more than once.
    virtual void cancelStart() {}

    /// Stops the capture thread and waits for it. No handler runs after it returns; frames
    /// already handed out stay valid. Safe to call more than once and without start().
    virtual void stop() = 0;

    virtual FrameSourceStats stats() const = 0;

    /// Whether the frames' size is learnt only while starting, from the desktop's answer (a
    /// window the user picks in the desktop's own dialog, whose size nobody knew before): the
    /// frames then have frameSizeFromStart(), not target.outputSize, and the recorder opens its
    /// movie after start(). Frames handed over before the movie is open are kept (up to
    /// maxFramesInFlight).
    virtual bool sizesFramesAtStart() const { return false; }
    /// With sizesFramesAtStart: the size of every frame (even sides, within maxFrameWidth x
    /// maxFrameHeight), valid once start() has succeeded. Later size changes of the picture are
    /// scaled into it, keeping the aspect ratio.
    virtual PixelSize frameSizeFromStart() const { return {}; }
};
