#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QSize>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/FrameSlots.h"
#include "platform/FrameSource.h"

/// Memory for pixels: a System V shared-memory segment that the X server writes into directly
/// (MIT-SHM), or plain memory where shared memory is not wanted, cannot be had or is refused by
/// the server. The segment is marked for removal once both sides have attached it, so it goes
/// with its last user even when this process dies.
class X11PixelMemory {
public:
    /// size bytes; shared with the server of c when c is given and the server agrees.
    static std::unique_ptr<X11PixelMemory> allocate(std::size_t size, xcb_connection_t* c);
    ~X11PixelMemory();
    X11PixelMemory(const X11PixelMemory&) = delete;
    X11PixelMemory& operator=(const X11PixelMemory&) = delete;

    uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    /// The server's name of the segment; 0 when the server cannot write here.
    xcb_shm_seg_t segment() const noexcept { return segment_; }
    /// True when the server was asked to attach and refused (a remote display).
    bool refusedByServer() const noexcept { return refused_; }

private:
    X11PixelMemory() = default;

    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool shared_ = false; ///< data_ is a System V attachment (else from the heap)
    xcb_shm_seg_t segment_ = 0;
    bool refused_ = false;
};

/// The frames of a recording: up to a fixed number of equal buffers, each handed out in at most
/// one frame at a time. A buffer comes back when the last copy of its frame's shared pointer
/// goes, on whatever thread that happens; the pool lives as long as any of its frames. Buffers
/// are made when first needed: a consumer that lets go of its frames at once keeps two or three
/// (tens of megabytes each at 4K), not the whole set.
///
/// Threads: take, release, frame and memory on the capture thread, which alone adds buffers;
/// the frames' deleters on any thread (the lock guards which buffers are busy).
class X11FramePool : public std::enable_shared_from_this<X11FramePool> {
public:
    /// At most count buffers of size pixels (4 bytes each, rows packed), the first made now;
    /// shared with the server of c where it agrees. Null when the first cannot be had. c is used
    /// on the capture thread only, by take().
    static std::shared_ptr<X11FramePool> create(QSize size, int count, xcb_connection_t* c);

    QSize size() const noexcept { return size_; }
    std::ptrdiff_t stride() const noexcept { return static_cast<std::ptrdiff_t>(size_.width()) * 4; }
    const X11PixelMemory& memory(int index) const { return *buffers_[static_cast<std::size_t>(index)]; }

    /// A buffer no frame holds (now marked busy), or -1 when every one is held (or a new one
    /// cannot be had).
    int take();
    /// Gives back a buffer taken but not handed out.
    void release(int index);
    /// The frame showing buffer index; the buffer is free again when the last copy goes.
    std::shared_ptr<const VideoFrame> frame(int index, int64_t grabbedAtNs);

private:
    explicit X11FramePool(int count) : slots_(count) {}

    /// One more buffer, or false.
    bool grow();

    QSize size_;
    xcb_connection_t* connection_ = nullptr;               ///< to share new buffers with; null: plain memory
    std::vector<std::unique_ptr<X11PixelMemory>> buffers_; ///< the capture thread's
    FrameSlots slots_;
};
