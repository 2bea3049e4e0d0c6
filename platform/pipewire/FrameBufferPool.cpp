/*
 * Hands out BGRX buffers by index. A free slot is reused first, otherwise new memory is made up to
 * count, and each frame's deleter gives its slot back.
 */
#include "platform/pipewire/FrameBufferPool.h"

#include <new>

std::shared_ptr<FrameBufferPool> FrameBufferPool::create(QSize size, int count) {
    if (size.isEmpty() || count <= 0) return nullptr;
    std::shared_ptr<FrameBufferPool> pool(new FrameBufferPool(count));
    pool->size_ = size;
    return pool;
}

int FrameBufferPool::take() {
    if (const int free = slots_.takeFree(); free >= 0) return free;
    if (!slots_.canAdd()) return -1;
    // For example, 1920x1080 gives 7680 × 1080 = 8,294,400 bytes.
    const std::size_t bytes = static_cast<std::size_t>(stride()) * static_cast<std::size_t>(size_.height());
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[bytes]);
    // With nothrow, a failed allocation gives -1 and adds no slot.
    if (!memory) return -1;
    buffers_.push_back(std::move(memory));
    return slots_.addBusy();
}

void FrameBufferPool::release(int index) { slots_.release(index); }

std::shared_ptr<const VideoFrame> FrameBufferPool::frame(int index, int64_t grabbedAtNs) {
    // The deleter holds the pool through shared_from_this, which works because create always
    // returns a shared_ptr.
    return makeVideoFrame(pixels(index), size_.width(), size_.height(), stride(), grabbedAtNs,
                          [pool = shared_from_this(), index] { pool->release(index); });
}
