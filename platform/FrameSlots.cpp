/*
 * Tracks which frame buffers are busy. The producer takes the lowest free slot, or adds a busy one
 * while under capacity, and release frees a slot from any thread. makeVideoFrame wraps borrowed
 * pixels in a shared frame whose deleter runs a callback after deleting the record.
 */
#include "platform/FrameSlots.h"

int FrameSlots::takeFree() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < busy_.size(); ++i) {
        if (!busy_[i]) {
            busy_[i] = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Reads count_ rather than the vector, so it needs no lock.
bool FrameSlots::canAdd() const { return count_ < capacity_; }

int FrameSlots::addBusy() {
    ++count_;
    std::lock_guard lock(mutex_);
    busy_.push_back(true);
    return static_cast<int>(busy_.size()) - 1;
}

void FrameSlots::release(int index) {
    std::lock_guard lock(mutex_);
    busy_[static_cast<std::size_t>(index)] = false;
}

std::shared_ptr<const VideoFrame> makeVideoFrame(const uint8_t* pixels, int width, int height,
                                                 std::ptrdiff_t bytesPerLine, int64_t grabbedAtNs,
                                                 std::function<void()> onLastCopy) {
    auto* frame = new VideoFrame{pixels, width, height, bytesPerLine, grabbedAtNs};
    return std::shared_ptr<const VideoFrame>(frame, [onLastCopy = std::move(onLastCopy)](const VideoFrame* f) {
        delete f;
        onLastCopy();
    });
}
