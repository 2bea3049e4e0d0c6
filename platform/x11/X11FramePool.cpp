/*
 * Makes the pool's pixel buffers, either in a System V segment attached by both this process and
 * the X server or on the heap, and hands them out as frames. create() makes the first buffer and
 * marks its slot free. take() then reuses a free slot before it makes another buffer. frame()
 * wraps a buffer so that dropping the frame gives the slot back.
 */
#include "platform/x11/X11FramePool.h"

#include <new>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/XcbUtil.h"

// Shared memory is tried only when c is given. A failed shmget or shmat falls through to heap
// memory.
std::unique_ptr<X11PixelMemory> X11PixelMemory::allocate(std::size_t size, xcb_connection_t* c) {
    std::unique_ptr<X11PixelMemory> memory(new X11PixelMemory);
    memory->size_ = size;
    if (c) {
        const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmid >= 0) {
            void* address = shmat(shmid, nullptr, 0);
            if (address != reinterpret_cast<void*>(-1)) {
                memory->data_ = static_cast<uint8_t*>(address);
                memory->shared_ = true;
                const xcb_shm_seg_t segment = xcb_generate_id(c);
                if (xcbutil::check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(shmid), 0))) {
                    // The local attachment is kept and used as plain memory with segment 0, so
                    // grabs take the GetImage path.
                    memory->refused_ = true;
                } else {
                    memory->segment_ = segment;
                }
            }
            // The segment is marked for removal right after both attaches, so it disappears once
            // the last attacher detaches.
            shmctl(shmid, IPC_RMID, nullptr);
        }
    }
    if (!memory->data_) {
        memory->data_ = new (std::nothrow) uint8_t[size];
        if (!memory->data_) return nullptr;
    }
    return memory;
}

X11PixelMemory::~X11PixelMemory() {
    // The server's side of a segment goes with the connection that attached it; the frame
    // source closes that connection only after its last grab.
    if (shared_) {
        // A refused segment was still attached here, so it is detached as well.
        shmdt(data_);
    } else {
        delete[] data_;
    }
}

std::shared_ptr<X11FramePool> X11FramePool::create(QSize size, int count, xcb_connection_t* c) {
    if (size.isEmpty() || count <= 0) return nullptr;
    std::shared_ptr<X11FramePool> pool(new X11FramePool(count));
    pool->size_ = size;
    pool->connection_ = c;
    if (!pool->grow()) return nullptr;
    // The first buffer's slot is registered busy and freed at once, so the first take() finds it
    // through takeFree().
    pool->release(pool->slots_.addBusy());
    return pool;
}

bool X11FramePool::grow() {
    // Computed in size_t before multiplying. For example, 3840×2160 gives 33,177,600 bytes, which
    // int arithmetic could overflow for larger sizes.
    const std::size_t bytes = static_cast<std::size_t>(size_.width()) * 4 * static_cast<std::size_t>(size_.height());
    auto memory = X11PixelMemory::allocate(bytes, connection_);
    if (!memory) return false;
    if (memory->refusedByServer()) connection_ = nullptr; // no point asking again
    buffers_.push_back(std::move(memory));
    return true;
}

int X11FramePool::take() {
    if (const int free = slots_.takeFree(); free >= 0) return free;
    // canAdd() is checked before grow(), so no buffer is made past count. grow() and addBusy()
    // always go in pairs, here and in create(), so buffers_ and the slots keep the same length.
    if (!slots_.canAdd() || !grow()) return -1;
    return slots_.addBusy();
}

void X11FramePool::release(int index) { slots_.release(index); }

std::shared_ptr<const VideoFrame> X11FramePool::frame(int index, int64_t grabbedAtNs) {
    // The deleter holds the pool itself, so the pool outlives every frame, and release may run on
    // any thread.
    return makeVideoFrame(buffers_[static_cast<std::size_t>(index)]->data(), size_.width(), size_.height(), stride(),
                          grabbedAtNs, [pool = shared_from_this(), index] { pool->release(index); });
}
