#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include "platform/FramePixels.h"
#include "platform/FrameSource.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11FramePool.h"
#include "platform/x11/X11WindowList.h"

/// The X11 side of a recording's frames: a connection of its own, what it watches (Damage on
/// the root or on the window's frame, XFixes cursor changes, RandR monitor changes, the
/// window's structure events), and the grab of one frame.
///
/// Made by X11FrameSource::start() on the caller's thread, then used by the capture thread
/// alone; no lock, nothing shared except the frames the pool hands out.
class X11FrameCapture {
public:
    struct Options {
        bool useSharedMemory = true;
        bool useComposite = true;
    };

    /// Connects (displayName nullptr: $DISPLAY), finds the target and starts watching it.
    static Expected<std::unique_ptr<X11FrameCapture>, ScreenCaptureError>
    open(const RecordingTarget& target, Options options, const char* displayName);

    ~X11FrameCapture();
    X11FrameCapture(const X11FrameCapture&) = delete;
    X11FrameCapture& operator=(const X11FrameCapture&) = delete;

    /// The connection's socket: readable when events arrive.
    int fileDescriptor() const;

    /// Handles every event that has arrived (read = also from the socket; else only those
    /// already queued). Returns false when none was there.
    bool handleEvents(bool read);

    /// Something in the recorded picture changed since the last grab.
    bool changed() const noexcept { return changed_; }
    /// Asks the server where the pointer is; marks a change when it moved over the recording.
    void checkPointer();
    /// Asks the server whether the recorded monitor is still there (and where).
    void checkMonitor();

    /// Decides about a window that was unmapped a moment ago: minimised, or closed.
    void checkUnmapped();
    /// When checkUnmapped has something to decide.
    std::optional<std::chrono::steady_clock::time_point> unmappedCheckAt() const noexcept { return unmappedCheckAt_; }

    /// Set once the stream has ended by itself, with the reason.
    const std::optional<QString>& ended() const noexcept { return ended_; }

    /// Grabs one frame into a free buffer of the pool and returns it; null when every buffer is
    /// held (*dropped set) or the grab failed (the window vanished meanwhile).
    std::shared_ptr<const VideoFrame> grab(bool* dropped);

    bool usesSharedMemory() const noexcept { return useSharedMemory_; }

private:
    X11FrameCapture() = default;

    Expected<bool, ScreenCaptureError> watchDisplay();
    Expected<bool, ScreenCaptureError> watchWindow();
    std::optional<QRect> displayRect() const;
    void followWindow(); ///< finds the window's frame again (moved, resized, reparented)
    void namePixmap();
    void handleEvent(const xcb_generic_event_t& event);
    void windowUnmapped();
    void end(const QString& reason);
    void updateCursorImage();
    bool cursorOverRecording(QPoint pointer) const;

    /// Reads rect of drawable into memory (rows of rect.width() pixels), through shared memory
    /// where the memory is shared with the server.
    bool read(xcb_drawable_t drawable, const QRect& rect, uint8_t depth, xcb_visualid_t visual,
              const X11PixelMemory& memory);
    /// Where a window of ours lies over the grabbed rectangle (root pixels at origin), paints
    /// what is beneath it instead.
    void paintOverOurWindows(uint8_t* pixels, std::ptrdiff_t stride, const QRect& grabbed);
    /// The desktop's background under rect (root pixels) into a picture of rect's size.
    void paintDesktopBackground(uint8_t* pixels, std::ptrdiff_t stride, const QRect& rect);
    void drawCursor(uint8_t* pixels, std::ptrdiff_t stride, const QRect& grabbed);
    X11PixelMemory* staging(QSize size);

    std::unique_ptr<X11Connection> connection_;
    RecordingTarget target_;
    bool useSharedMemory_ = false;
    bool composite_ = false;
    bool damageAvailable_ = false;
    bool cursorAvailable_ = false;
    uint8_t damageEvent_ = 0;
    uint8_t fixesEvent_ = 0;
    uint8_t randrEvent_ = 0;

    // Display: the recorded rectangle in root pixels.
    QRect captureRect_;
    // Window: where its pixels are, and the Composite pixmap of its frame (0: none now).
    X11WindowLocation location_;
    xcb_pixmap_t pixmap_ = 0;
    uint32_t damage_ = 0;

    std::shared_ptr<X11FramePool> pool_;
    std::unique_ptr<X11PixelMemory> staging_;
    FrameScaler scaler_;
    std::vector<uint8_t> lastClean_; ///< without Composite: the last frame, our windows left out

    // The pointer and its picture (premultiplied ARGB).
    QPoint pointer_{-100000, -100000};
    QPoint hotSpot_;
    QSize cursorSize_;
    std::vector<uint32_t> cursorPixels_;
    bool cursorStale_ = true;

    std::unordered_map<uint32_t, xcb_window_t> ourTopLevels_; ///< our window -> its child of the root
    bool changed_ = true;                                     // the first frame follows at once
    std::optional<std::chrono::steady_clock::time_point> unmappedCheckAt_;
    std::optional<QString> ended_;
};
