#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QSize>

#include "platform/FrameSlots.h"
#include "platform/FrameSource.h"

/// The frames of a recording in plain memory: up to a fixed number of equal BGRX buffers (rows
/// packed), each in at most one frame at a time. A buffer comes back when the last copy of its
/// frame's shared pointer goes, on whatever thread; the pool lives as long as any of its frames.
/// Buffers are made when first needed, so a consumer that lets go of its frames at once keeps
/// two or three, not the whole set.
///
/// Threads: take, pixels and frame on the producing thread, which alone adds buffers; the
/// frames' deleters on any thread (the lock guards which buffers are busy).
class FrameBufferPool : public std::enable_shared_from_this<FrameBufferPool> {
public:
    /// Null when size is empty or count not positive.
    static std::shared_ptr<FrameBufferPool> create(QSize size, int count);

    QSize size() const noexcept { return size_; }
    std::ptrdiff_t stride() const noexcept { return static_cast<std::ptrdiff_t>(size_.width()) * 4; }

    /// A buffer no frame holds (now marked busy), or -1 when every one is held or no more
    /// memory can be had.
    int take();
    /// Gives back a buffer taken but not handed out.
    void release(int index);
    uint8_t* pixels(int index) const { return buffers_[static_cast<std::size_t>(index)].get(); }
    /// The frame showing buffer index; the buffer is free again when the last copy goes.
    std::shared_ptr<const VideoFrame> frame(int index, int64_t grabbedAtNs);

private:
    explicit FrameBufferPool(int count) : slots_(count) {}

    QSize size_;
    std::vector<std::unique_ptr<uint8_t[]>> buffers_; ///< the producing thread's
    FrameSlots slots_;
};
