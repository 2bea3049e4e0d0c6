#include "platform/x11/X11ImageGrab.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>

#include "platform/x11/XcbUtil.h"

namespace {

ScreenCaptureError formatError() {
    return {ScreenCaptureError::unsupportedFormat,
            QStringLiteral("The display uses a pixel format that can't be read.")};
}

ScreenCaptureError grabError() {
    return {ScreenCaptureError::grabFailed, QStringLiteral("The X server didn't hand out the screen's pixels.")};
}

std::size_t strideOf(int width, const X11PixelLayout& layout) {
    const std::size_t pad = layout.scanlinePad ? layout.scanlinePad : 32;
    const std::size_t bits = static_cast<std::size_t>(width) * layout.bitsPerPixel;
    return (bits + pad - 1) / pad * pad / 8;
}

/// A System V shared-memory segment attached to this process and to the X server. The segment is
/// marked for removal as soon as both have attached, so it goes away with the last user even if
/// this process dies.
class SharedSegment {
public:
    /// A new segment attached to the server; refusedByServer tells a server that cannot share
    /// memory with us (a remote one) from a local shortage.
    static std::optional<SharedSegment> create(xcb_connection_t* c, std::size_t size, bool* refusedByServer) {
        const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmid < 0) return std::nullopt;
        void* address = shmat(shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            return std::nullopt;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        const xcbutil::Error error =
            xcbutil::check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(shmid), 0));
        shmctl(shmid, IPC_RMID, nullptr);
        if (error) {
            shmdt(address);
            *refusedByServer = true;
            return std::nullopt;
        }
        return SharedSegment(c, segment, static_cast<uint8_t*>(address), size);
    }

    SharedSegment(SharedSegment&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)), segment_(other.segment_),
          data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    SharedSegment& operator=(SharedSegment&&) = delete;
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    ~SharedSegment() {
        if (!data_) return;
        // Checked, then discarded: an error would otherwise sit in the event queue for ever.
        xcb_discard_reply(connection_, xcb_shm_detach_checked(connection_, segment_).sequence);
        xcb_flush(connection_);
        shmdt(data_);
    }

    xcb_shm_seg_t id() const noexcept { return segment_; }
    uint8_t* data() const noexcept { return data_; }

    /// Detaches this process only: for when the connection may be gone (the server detaches a
    /// client's segments when it disconnects).
    void abandon() noexcept {
        if (!data_) return;
        shmdt(data_);
        data_ = nullptr;
    }
    std::size_t size() const noexcept { return size_; }

private:
    SharedSegment(xcb_connection_t* c, xcb_shm_seg_t segment, uint8_t* data, std::size_t size)
        : connection_(c), segment_(segment), data_(data), size_(size) {}

    xcb_connection_t* connection_;
    xcb_shm_seg_t segment_;
    uint8_t* data_;
    std::size_t size_;
};

} // namespace

struct X11ImageGrabber::SegmentPool {
    static constexpr std::size_t maximumKept = 4;

    std::mutex mutex;
    std::vector<std::unique_ptr<SharedSegment>> free;
    // Set when the grabber goes (its connection closes after): segments that images still
    // held come back after that and are only detached from this process.
    bool closed = false;
    std::vector<std::size_t> preparedSizes; ///< kept through a release, one segment each
    // Set once a segment could not be shared with the server (a remote display that has the
    // extension): later grabs go the plain way at once instead of trying again each time.
    std::atomic<bool> unavailable{false};

    /// A kept segment of at least size bytes (and not wastefully larger), else a new one.
    std::unique_ptr<SharedSegment> take(xcb_connection_t* c, std::size_t size) {
        {
            std::lock_guard lock(mutex);
            for (auto it = free.begin(); it != free.end(); ++it) {
                if ((*it)->size() >= size && (*it)->size() / 2 <= size) {
                    std::unique_ptr<SharedSegment> segment = std::move(*it);
                    free.erase(it);
                    return segment;
                }
            }
        }
        bool refused = false;
        std::optional<SharedSegment> created = SharedSegment::create(c, size, &refused);
        if (!created) {
            if (refused) unavailable = true;
            return nullptr;
        }
        return std::make_unique<SharedSegment>(std::move(*created));
    }

    void give(std::unique_ptr<SharedSegment> segment) {
        std::lock_guard lock(mutex);
        if (closed) return segment->abandon();
        if (free.size() >= maximumKept) free.erase(free.begin()); // the oldest goes
        free.push_back(std::move(segment));
    }
};

namespace {

/// What an image drawn in a segment holds: the segment goes back to its pool with the image's
/// last copy, on whichever thread lets go of it.
struct LentSegment {
    std::shared_ptr<X11ImageGrabber::SegmentPool> pool;
    std::unique_ptr<SharedSegment> segment;
};

void giveBack(void* lent) {
    std::unique_ptr<LentSegment> owned(static_cast<LentSegment*>(lent));
    owned->pool->give(std::move(owned->segment));
}

/// The segment's w x h image as a Format_RGB32 image in place, without a copy (the unused byte
/// set to 0xff), when its pixels are 32-bit words 0x00RRGGBB in the host's order; null otherwise.
QImage imageInSegment(std::unique_ptr<SharedSegment>& segment, std::size_t length, int width, int height,
                      const X11PixelLayout& layout, const std::shared_ptr<X11ImageGrabber::SegmentPool>& pool) {
    const bool rgb888 = layout.redMask == 0xff0000 && layout.greenMask == 0xff00 && layout.blueMask == 0xff;
    if (!layout.lsbFirst || layout.bitsPerPixel != 32 || !rgb888 || (layout.depth != 24 && layout.depth != 32))
        return {};
    const std::size_t stride = strideOf(width, layout);
    const std::size_t pixels = stride / 4 * static_cast<std::size_t>(height);
    if (length < stride * static_cast<std::size_t>(height) ||
        stride > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max()))
        return {};
    // The server wrote the segment before it answered, and writes no more to it while it is lent.
    auto* words = reinterpret_cast<uint32_t*>(segment->data());
    for (std::size_t i = 0; i < pixels; ++i) words[i] |= 0xff000000u;
    auto* lent = new LentSegment{pool, nullptr};
    uint8_t* data = segment->data();
    lent->segment = std::move(segment);
    QImage image(data, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32, &giveBack, lent);
    if (image.isNull()) {
        // Never lent: the caller keeps the segment.
        segment = std::move(lent->segment);
        delete lent;
    }
    return image;
}

} // namespace

Expected<QImage, ScreenCaptureError> imageFromZPixmap(const uint8_t* data, std::size_t length, int width, int height,
                                                      const X11PixelLayout& layout, bool keepAlpha) {
    if (width <= 0 || height <= 0 || !layout.lsbFirst) return makeUnexpected(formatError());
    const std::size_t stride = strideOf(width, layout);
    if (length < stride * static_cast<std::size_t>(height)) return makeUnexpected(grabError());

    const bool rgb888 = layout.redMask == 0xff0000 && layout.greenMask == 0xff00 && layout.blueMask == 0xff;
    if (layout.bitsPerPixel == 32 && rgb888 && (layout.depth == 24 || layout.depth == 32)) {
        const bool alpha = keepAlpha && layout.depth == 32;
        QImage image(width, height, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (image.isNull()) return makeUnexpected(grabError());
        const uint32_t fill = alpha ? 0 : 0xff000000u;
        const std::size_t count = static_cast<std::size_t>(width);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = data + static_cast<std::size_t>(y) * stride;
            auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (std::size_t x = 0; x < count; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, row + x * 4, 4);
                out[x] = pixel | fill;
            }
        }
        return image;
    }

    QImage::Format format = QImage::Format_Invalid;
    if (layout.bitsPerPixel == 32 && layout.depth == 30 && layout.redMask == 0x3ff00000 &&
        layout.greenMask == 0xffc00 && layout.blueMask == 0x3ff) {
        format = QImage::Format_RGB30;
    } else if (layout.bitsPerPixel == 16 && layout.redMask == 0xf800 && layout.greenMask == 0x7e0 &&
               layout.blueMask == 0x1f) {
        format = QImage::Format_RGB16;
    }
    if (format == QImage::Format_Invalid) return makeUnexpected(formatError());
    if (stride > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return makeUnexpected(grabError());
    // Wraps the bytes without copying; the conversion makes the copy that outlives them.
    const QImage view(data, width, height, static_cast<qsizetype>(stride), format);
    QImage image = view.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return makeUnexpected(grabError());
    return image;
}

X11ImageGrabber::X11ImageGrabber(const X11Connection& connection, bool useSharedMemory)
    : connection_(connection), useSharedMemory_(useSharedMemory && connection.hasShm()),
      pool_(std::make_shared<SegmentPool>()) {}

X11ImageGrabber::~X11ImageGrabber() {
    std::vector<std::unique_ptr<SharedSegment>> released;
    std::lock_guard lock(pool_->mutex);
    pool_->closed = true;
    released.swap(pool_->free);
    // Detached from the server here, while the connection is still open.
}

void X11ImageGrabber::prepare(xcb_drawable_t drawable, const std::vector<QRect>& areas, uint8_t depth,
                              xcb_visualid_t visual) const {
    if (!useSharedMemory_ || pool_->unavailable) return;
    const std::optional<X11PixelLayout> layout = connection_.pixelLayout(depth, visual);
    if (!layout) return;
    xcb_connection_t* c = connection_.get();
    std::vector<std::unique_ptr<SharedSegment>> ready;
    std::vector<std::size_t> sizes;
    for (const QRect& area : areas) {
        if (area.isEmpty() || area.width() > std::numeric_limits<uint16_t>::max() ||
            area.height() > std::numeric_limits<uint16_t>::max())
            continue;
        const std::size_t size = strideOf(area.width(), *layout) * static_cast<std::size_t>(area.height());
        std::unique_ptr<SharedSegment> segment = pool_->take(c, size);
        if (!segment) return;
        // The server's side pages in as it writes the picture, ours as we read a byte of each page.
        auto reply = xcbutil::reply(
            c,
            xcb_shm_get_image(c, drawable, static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                              static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id(), 0),
            xcb_shm_get_image_reply);
        if (!reply) continue; // the segment goes: the area may just have changed
        const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const volatile uint8_t* bytes = segment->data();
        for (std::size_t at = 0; at < segment->size(); at += pageSize) static_cast<void>(bytes[at]);
        sizes.push_back(segment->size());
        ready.push_back(std::move(segment));
    }
    {
        std::lock_guard lock(pool_->mutex);
        pool_->preparedSizes = sizes;
    }
    for (auto& segment : ready) pool_->give(std::move(segment));
}

void X11ImageGrabber::releaseKeptSegments() const {
    std::vector<std::unique_ptr<SharedSegment>> released;
    {
        std::lock_guard lock(pool_->mutex);
        released.swap(pool_->free);
        // One segment of each prepared size stays, ready for the next grab.
        std::vector<std::size_t> wanted = pool_->preparedSizes;
        for (auto& segment : released) {
            const auto it = std::find(wanted.begin(), wanted.end(), segment->size());
            if (it == wanted.end()) continue;
            wanted.erase(it);
            pool_->free.push_back(std::move(segment));
        }
    }
    // The others are detached from the server and freed here, outside the lock.
}

Expected<QImage, ScreenCaptureError> X11ImageGrabber::grab(xcb_drawable_t drawable, const QRect& area, uint8_t depth,
                                                           xcb_visualid_t visual, bool keepAlpha) const {
    if (area.isEmpty() || area.x() < std::numeric_limits<int16_t>::min() ||
        area.x() > std::numeric_limits<int16_t>::max() || area.y() < std::numeric_limits<int16_t>::min() ||
        area.y() > std::numeric_limits<int16_t>::max() || area.width() > std::numeric_limits<uint16_t>::max() ||
        area.height() > std::numeric_limits<uint16_t>::max()) {
        return makeUnexpected(grabError());
    }
    const std::optional<X11PixelLayout> layout = connection_.pixelLayout(depth, visual);
    if (!layout) return makeUnexpected(formatError());
    if (useSharedMemory_ && !pool_->unavailable) {
        bool fallBack = false;
        auto image = grabShared(drawable, area, *layout, keepAlpha, &fallBack);
        if (!fallBack) return image;
    }
    return grabPlain(drawable, area, *layout, keepAlpha);
}

Expected<QImage, ScreenCaptureError> X11ImageGrabber::grabShared(xcb_drawable_t drawable, const QRect& area,
                                                                 const X11PixelLayout& layout, bool keepAlpha,
                                                                 bool* fallBack) const {
    xcb_connection_t* c = connection_.get();
    const std::size_t size = strideOf(area.width(), layout) * static_cast<std::size_t>(area.height());
    std::unique_ptr<SharedSegment> segment = pool_->take(c, size);
    if (!segment) {
        *fallBack = true; // no shared memory between us and the server: read the plain way
        return makeUnexpected(grabError());
    }
    xcbutil::Error error;
    auto reply =
        xcbutil::reply(c,
                       xcb_shm_get_image(c, drawable, static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                                         static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()), ~0u,
                                         XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id(), 0),
                       xcb_shm_get_image_reply, &error);
    if (!reply) return makeUnexpected(grabError()); // the segment is not kept after a failure
    if (reply->depth != layout.depth) return makeUnexpected(formatError());
    const std::size_t length = std::min<std::size_t>(reply->size, segment->size());
    // An opaque image of the usual layout is the segment itself, lent until the image's last
    // copy goes: no copy of the screen on the way to the overlay. The next grab takes another.
    if (!keepAlpha) {
        QImage lent = imageInSegment(segment, length, area.width(), area.height(), layout, pool_);
        if (!lent.isNull()) return lent;
    }
    auto image = imageFromZPixmap(segment->data(), length, area.width(), area.height(), layout, keepAlpha);
    pool_->give(std::move(segment));
    return image;
}

Expected<QImage, ScreenCaptureError> X11ImageGrabber::grabPlain(xcb_drawable_t drawable, const QRect& area,
                                                                const X11PixelLayout& layout, bool keepAlpha) const {
    xcb_connection_t* c = connection_.get();
    auto reply = xcbutil::reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(area.x()),
                                              static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                                              static_cast<uint16_t>(area.height()), ~0u),
                                xcb_get_image_reply);
    if (!reply) return makeUnexpected(grabError());
    if (reply->depth != layout.depth) return makeUnexpected(formatError());
    const int length = xcb_get_image_data_length(reply.get());
    return imageFromZPixmap(xcb_get_image_data(reply.get()), static_cast<std::size_t>(length), area.width(),
                            area.height(), layout, keepAlpha);
}
