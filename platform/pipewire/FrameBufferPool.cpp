#include "platform/pipewire/FrameBufferPool.h"

#include <new>

std::shared_ptr<FrameBufferPool> FrameBufferPool::create(QSize size, int count) {
    if (size.isEmpty() || count <= 0) return nullptr;
    std::shared_ptr<FrameBufferPool> pool(new FrameBufferPool);
    pool->size_ = size;
    pool->capacity_ = count;
    return pool;
}

int FrameBufferPool::take() {
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < busy_.size(); ++i) {
            if (!busy_[i]) {
                busy_[i] = true;
                return static_cast<int>(i);
            }
        }
    }
    if (static_cast<int>(buffers_.size()) >= capacity_) return -1;
    const std::size_t bytes = static_cast<std::size_t>(stride()) * static_cast<std::size_t>(size_.height());
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[bytes]);
    if (!memory) return -1;
    buffers_.push_back(std::move(memory));
    std::lock_guard lock(mutex_);
    busy_.push_back(true);
    return static_cast<int>(busy_.size()) - 1;
}

void FrameBufferPool::release(int index) {
    std::lock_guard lock(mutex_);
    busy_[static_cast<std::size_t>(index)] = false;
}

std::shared_ptr<const VideoFrame> FrameBufferPool::frame(int index, int64_t grabbedAtNs) {
    auto* frame = new VideoFrame;
    frame->pixels = pixels(index);
    frame->width = size_.width();
    frame->height = size_.height();
    frame->bytesPerLine = stride();
    frame->grabbedAtNs = grabbedAtNs;
    return std::shared_ptr<const VideoFrame>(frame, [pool = shared_from_this(), index](const VideoFrame* f) {
        delete f;
        pool->release(index);
    });
}
