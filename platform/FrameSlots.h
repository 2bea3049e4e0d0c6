#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/FrameSource.h"

/// Which of a recording's frame buffers a frame still holds: the bookkeeping both frame pools
/// share. Slots are added one at a time, up to a fixed number, by whoever makes the buffers.
///
/// Threads: takeFree, add and canAdd on the producing thread (which alone adds slots); release
/// on any thread (a frame's last copy may go anywhere); the lock guards which slots are busy.
class FrameSlots {
public:
    explicit FrameSlots(int capacity) : capacity_(capacity) {}

    /// A slot no frame holds, now busy; -1 when every slot made so far is busy.
    int takeFree();
    /// Whether another slot may be added.
    bool canAdd() const;
    /// Adds a slot, already busy, and returns it.
    int addBusy();
    void release(int index);

private:
    int capacity_;
    int count_ = 0; ///< the producing thread's
    std::mutex mutex_;
    std::vector<bool> busy_; // guarded by mutex_
};

/// The frame showing pixels (size, stride, time grabbed); onLastCopy runs when its last copy
/// goes, on that thread.
std::shared_ptr<const VideoFrame> makeVideoFrame(const uint8_t* pixels, int width, int height,
                                                 std::ptrdiff_t bytesPerLine, int64_t grabbedAtNs,
                                                 std::function<void()> onLastCopy);
