/*
 * Receives a PipeWire screen-cast stream on its own thread loop and turns the newest picture into
 * paced, cropped, cursor-drawn frames held in a buffer pool. start() connects through the given
 * remote fd, offers the formats it reads, and blocks under the loop's lock until the stream flows
 * or fails; the first negotiated format sizes the FrameBufferPool for good. onProcess keeps only
 * the newest dequeued buffer, handle() renders it into a pool buffer, and FramePacer decides
 * whether it goes out now or is parked until a one-shot timer fires. Connection loss, node removal
 * and stream errors all go through Stream::end, which reports to onEnded only after start() has
 * succeeded. stop() tears everything down under the lock and then stops the loop.
 */
#include "platform/pipewire/PipeWireFrameSource.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "platform/FramePixels.h"
#include "platform/SystemLog.h"
#include "platform/pipewire/FrameBufferPool.h"
#include "platform/pipewire/FramePacer.h"
#include "platform/pipewire/StreamPixels.h"

// PipeWire's calls are C macros full of casts; the code around them is checked as usual.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

// At 30 frames a second this is 33,333,333 ns per slot; integer division drops the fraction.
constexpr int64_t frameIntervalNs = 1'000'000'000 / FrameSource::maxFramesPerSecond;
// How long start() waits for the stream to flow before it gives up.
constexpr int startTimeoutSeconds = 5;
// Cursor bitmaps wider or taller than this are ignored, and the cursor metadata asked for is sized
// to hold one this big.
constexpr int largestCursor = 256;

// The pacer's times and the timer's absolute deadline in armTimer all come from this clock, so
// they can be compared.
int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Room for the cursor header, the bitmap header and 4 bytes per pixel: 64x64 adds 16,384 bytes to
// the two headers.
constexpr int cursorMetaSize(int width, int height) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}

// Gives the byte order copyToBgrx needs; the A and x variants of a format share one order.
// Anything else yields nullopt, which onParamChanged turns into a failure.
std::optional<StreamPixelOrder> pixelOrder(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return StreamPixelOrder::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return StreamPixelOrder::rgbx;
    default:
        return std::nullopt;
    }
}

// Reasons passed to onEnded, or returned from start() when the stream ends before it flows.
const QString streamLost = QStringLiteral("The connection to the desktop's screen stream was lost.");
const QString streamEnded = QStringLiteral("The desktop ended the screen recording.");

// The SPA builder macros are C: compound literals and casts, kept to this part of the file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const spa_pod* formatParam(spa_pod_builder* b) {
    // The default size is only a starting value within the 1..16384 range; the real size arrives
    // in onParamChanged.
    spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
    spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
    // A framerate of 0/1 asks for a variable rate, with pictures only when the screen changes;
    // maxFramerate caps that rate between 1 and maxFramesPerSecond.
    spa_fraction anyRate = SPA_FRACTION(0, 1);
    spa_fraction maxRate = SPA_FRACTION(FrameSource::maxFramesPerSecond, 1);
    spa_fraction minRate = SPA_FRACTION(1, 1);
    // The first value of an enum choice is its default, so BGRx appears twice and the count of 5
    // is the default plus four formats.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&anyRate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
}

/// What the stream's buffers must be: shared memory we can read, and the metadata we use.
std::vector<const spa_pod*> bufferParams(spa_pod_builder* b, bool cursorMeta) {
    // Every pod is built into the caller's builder buffer, so the returned pointers are valid only
    // while that buffer lives.
    std::vector<const spa_pod*> params;
    // 8 buffers are preferred within 2..32, each with one data block in memfd or plain memory, so
    // the pixels can be mapped and read on the CPU.
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 32), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))));
    // Along with the header meta, VideoCrop is requested because handle() reads it to cut out the
    // shown part of the buffer.
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)))));
    // Cursor metadata is asked for only when it will be drawn, sized for bitmaps from 1x1 up to
    // largestCursor square, with 64x64 preferred.
    if (cursorMeta) {
        params.push_back(static_cast<const spa_pod*>(
            spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                       SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                       SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1),
                                                                cursorMetaSize(largestCursor, largestCursor)))));
    }
    return params;
}

#pragma GCC diagnostic pop

} // namespace

// Holds the PipeWire objects and the per-stream state. Each callback receives it as its data
// pointer and runs on the loop thread.
struct PipeWireFrameSource::Stream {
    PipeWireFrameSource& owner;
    FrameHandler onFrame;
    EndHandler onEnded;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    pw_registry* registry = nullptr;
    // PipeWire links these hooks into its listener lists, so they must live as long as the Stream
    // does.
    spa_hook registryListener{};
    spa_hook coreListener{};
    spa_hook streamListener{};

    // Everything below: the loop thread's, or the caller's under the loop's lock.
    bool stopping = false;
    bool streaming = false; ///< reached the streaming state once
    bool started = false;   ///< start() succeeded: an end from now on goes to onEnded
    // Set by the first end() only; later ends are ignored.
    std::optional<QString> ended;
    QString failure; ///< why the stream could not start

    // Taken from the negotiated format and replaced when the format changes, while the pool's size
    // stays fixed.
    QSize pictureSize;
    StreamPixelOrder order = StreamPixelOrder::bgrx;
    // Created on the first format and then kept; its size is the size of every frame.
    std::shared_ptr<FrameBufferPool> pool;
    FramePacer pacer{frameIntervalNs};
    int pending = -1; ///< a buffer with a picture waiting for its slot
    FrameScaler scaler;
    std::vector<uint8_t> clean; ///< the last picture, cut to the area, without the cursor
    QSize cleanSize;
    std::vector<uint8_t> composed; ///< clean with the cursor drawn in

    // The cursor sent as metadata (stream pixels; premultiplied ARGB).
    bool cursorVisible = false;
    QPoint cursorPosition;
    QPoint hotSpot;
    QSize cursorSize;
    std::vector<uint32_t> cursorPixels;

    explicit Stream(PipeWireFrameSource& o) : owner(o) {}

    // The cursor is drawn from metadata only when the target shows it and the desktop sends it
    // beside the picture.
    bool cursorAsMetadata() const { return owner.target_.showsCursor && owner.cursorFromMetadata_; }

    // The first end wins. Ends during stop() are ignored because the caller is already tearing
    // down. Any parked buffer goes back to the pool at once.
    void end(const QString& reason) {
        if (ended || stopping) return;
        ended = reason;
        dropPending();
        // Before start() has succeeded, its failure says it.
        if (onEnded && started) onEnded(reason);
    }

    void dropPending() {
        if (pending >= 0) pool->release(pending);
        pending = -1;
    }

    // Only a broken pipe on the core object ends the stream; other errors are logged only.
    static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
        auto* self = static_cast<Stream*>(data);
        SystemLog::write(std::string("screen stream: connection error: ") + (message ? message : ""));
        if (id == PW_ID_CORE && res == -EPIPE) self->end(streamLost);
        // Every handler signals the loop so that start()'s timed wait re-checks its conditions.
        pw_thread_loop_signal(self->loop, false);
    }

    // The desktop's own stop removes the stream's node; the stream itself may only pause then.
    static void onGlobalRemoved(void* data, uint32_t id) {
        auto* self = static_cast<Stream*>(data);
        // nodeId_ is the node that start() connected the stream to.
        if (id == self->owner.nodeId_) self->end(streamEnded);
        pw_thread_loop_signal(self->loop, false);
    }

    // failure is set only before the stream first flowed; after that, an error or a disconnect is
    // an ordinary end.
    static void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
        auto* self = static_cast<Stream*>(data);
        switch (state) {
        case PW_STREAM_STATE_ERROR:
            SystemLog::write(std::string("screen stream: error: ") + (error ? error : ""));
            if (!self->streaming) self->failure = QStringLiteral("The desktop's screen stream could not be opened.");
            self->end(streamEnded);
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            // Our own disconnect comes here too, with stopping set.
            if (!self->streaming && self->failure.isEmpty())
                self->failure = QStringLiteral("The desktop's screen stream could not be opened.");
            self->end(streamEnded);
            break;
        case PW_STREAM_STATE_STREAMING:
            self->streaming = true;
            break;
        default:
            break;
        }
        pw_thread_loop_signal(self->loop, false);
    }

    // Runs when the format is fixed and again whenever it changes, for example when a window is
    // resized. It takes the new size and order, drops the clean picture of the old size, and
    // answers with the buffer params.
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Stream*>(data);
        // Other params, and a cleared format, are ignored.
        if (!param || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
            return;
        }
        const std::optional<StreamPixelOrder> order = pixelOrder(info.format);
        // A zero size would give neither a picture nor a frame size.
        if (!order || info.size.width == 0 || info.size.height == 0) {
            self->failure = QStringLiteral("The desktop offers the screen in a form this program can't read.");
            self->end(streamEnded);
            return;
        }
        self->order = *order;
        self->pictureSize = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
        // Clearing clean makes a cursor-only change wait for a new picture, because handle() needs
        // clean to be non-empty.
        self->clean.clear();
        self->cleanSize = {};
        if (!self->pool) {
            // Made here, before the first buffer: the frames keep this size to the end.
            const QSize output = streamFrameSize(self->owner.target_.outputSize, self->owner.target_.area,
                                                 self->pictureSize, self->owner.logicalSize_);
            // A null pool is reported as the area missing the screen; streamFrameSize returns an
            // empty size when the area misses the picture.
            self->pool = FrameBufferPool::create(output, FrameSource::maxFramesInFlight);
            if (!self->pool) {
                self->failure = QStringLiteral("The recorded area is not on the screen.");
                self->end(streamEnded);
                return;
            }
        }
        // The params point into this stack buffer and are passed to PipeWire before it goes out of
        // scope.
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        std::vector<const spa_pod*> params = bufferParams(&b, self->cursorAsMetadata());
        pw_stream_update_params(self->stream, params.data(), static_cast<uint32_t>(params.size()));
    }

    // In a burst of three buffers, the first two go straight back (counted as pictures when they
    // carry one) and only the third is rendered.
    static void onProcess(void* data) {
        auto* self = static_cast<Stream*>(data);
        // Only the newest picture matters: older ones queued meanwhile go straight back.
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            if (newest) {
                if (self->hasPicture(*newest->buffer)) ++self->owner.pictures_;
                pw_stream_queue_buffer(self->stream, newest);
            }
            newest = b;
        }
        // process can fire when no buffer is queued.
        if (!newest) return;
        self->handle(*newest->buffer);
        // The buffer can go back at once because its pixels were already copied into a pool buffer
        // or into clean.
        pw_stream_queue_buffer(self->stream, newest);
    }

    // Fires at the pacer's next slot for a parked picture. If admit still refuses, the timer is
    // re-armed for the slot the pacer now names; otherwise the parked buffer is delivered and
    // stamped with the current time.
    static void onTimer(void* data, uint64_t /*expirations*/) {
        auto* self = static_cast<Stream*>(data);
        if (self->pending < 0 || self->ended || self->stopping) return;
        const int64_t now = monotonicNs();
        if (!self->pacer.admit(now)) {
            self->armTimer();
            return;
        }
        const int index = self->pending;
        self->pending = -1;
        self->deliver(index, now);
    }

    // A picture needs mapped data, a non-empty chunk and no corrupted flag, so a buffer carrying
    // only metadata fails here.
    bool hasPicture(const spa_buffer& buffer) const {
        if (buffer.n_datas < 1) return false;
        const spa_data& d = buffer.datas[0];
        return d.data && d.chunk && d.chunk->size > 0 &&
               (d.chunk->flags & static_cast<int32_t>(SPA_CHUNK_FLAG_CORRUPTED)) == 0;
    }

    /// Reads the cursor metadata; true when what the frame shows of it changed.
    bool readCursor(const spa_buffer& buffer) {
        // Returns false (no redraw) when the cursor isn't drawn or the buffer has no cursor meta.
        // An invalid meta means the cursor is hidden, which counts as a change only if it was
        // visible.
        if (!cursorAsMetadata()) return false;
        auto* cursor =
            static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!cursor) return false;
        if (!spa_meta_cursor_is_valid(cursor)) {
            const bool was = cursorVisible;
            cursorVisible = false;
            return was;
        }
        const QPoint position(cursor->position.x, cursor->position.y);
        bool changed = !cursorVisible || position != cursorPosition;
        cursorVisible = true;
        cursorPosition = position;
        // A bitmap offset that lies inside the cursor header means no new bitmap: the last one is
        // kept, and only position and visibility are checked.
        if (cursor->bitmap_offset >= sizeof(spa_meta_cursor)) {
            const auto* base = reinterpret_cast<const uint8_t*>(cursor);
            const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(base + cursor->bitmap_offset);
            const bool rgba = bitmap->format == SPA_VIDEO_FORMAT_RGBA;
            const bool bgra = bitmap->format == SPA_VIDEO_FORMAT_BGRA;
            const int w = static_cast<int>(bitmap->size.width);
            const int h = static_cast<int>(bitmap->size.height);
            const std::size_t room = [&] {
                // The metadata's size bounds the bitmap: nothing is read past it.
                spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
                return meta ? static_cast<std::size_t>(meta->size) : 0;
            }();
            // Both offsets count from the start of the cursor meta, so they add.
            const std::size_t start = cursor->bitmap_offset + bitmap->offset;
            // A stride of 0 means tightly packed rows.
            const std::size_t stride =
                bitmap->stride > 0 ? static_cast<std::size_t>(bitmap->stride) : static_cast<std::size_t>(w) * 4;
            // Checks without overflow that h rows of w*4 bytes at the given stride fit in room
            // after start: 32x32 at stride 128 needs 31*128+128 = 4096 bytes. A bitmap that fails
            // the check keeps the previous cursor image.
            if ((rgba || bgra) && w > 0 && h > 0 && w <= largestCursor && h <= largestCursor &&
                stride >= static_cast<std::size_t>(w) * 4 && start <= room &&
                (static_cast<std::size_t>(h) - 1) * stride + static_cast<std::size_t>(w) * 4 <= room - start) {
                cursorPixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
                for (int y = 0; y < h; ++y) {
                    const uint8_t* row = base + start + static_cast<std::size_t>(y) * stride;
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = row + x * 4;
                        // RGBA bytes are R,G,B,A and BGRA bytes are B,G,R,A; only the positions of
                        // red and blue differ.
                        const uint32_t r = rgba ? p[0] : p[2];
                        const uint32_t g = p[1];
                        const uint32_t b = rgba ? p[2] : p[0];
                        // With a = 128 and r = 255, red is stored as 255*128/255 = 128; a = 0
                        // zeroes every colour.
                        const uint32_t a = p[3];
                        // Straight alpha in the metadata; the blend wants it premultiplied.
                        cursorPixels[static_cast<std::size_t>(y * w + x)] =
                            (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
                    }
                }
                cursorSize = QSize(w, h);
                // A newly read bitmap always counts as a change, even when its pixels match the
                // old ones.
                changed = true;
            }
            // The hotspot is read only together with a bitmap offset; render places the bitmap at
            // cursorPosition minus hotSpot.
            hotSpot = QPoint(cursor->hotspot.x, cursor->hotspot.y);
        }
        return changed;
    }

    // The cursor is read first, so a buffer without a picture can still redraw the last clean
    // picture with the cursor moved.
    void handle(const spa_buffer& buffer) {
        if (ended || stopping || !pool || pictureSize.isEmpty()) return;
        // Taken before the copy, so a frame delivered now is stamped with the time its picture
        // arrived.
        const int64_t now = monotonicNs();
        const bool cursorChanged = readCursor(buffer);
        std::optional<StreamPicture> picture;
        if (hasPicture(buffer)) {
            const spa_data& d = buffer.datas[0];
            picture = pictureInBuffer(static_cast<const uint8_t*>(d.data), d.maxsize, d.chunk->offset, d.chunk->stride,
                                      pictureSize, order);
            // pictureInBuffer returns nullopt when the picture's rows don't fit within maxsize.
            if (!picture) SystemLog::write("screen stream: a buffer too small for its picture was skipped");
        }
        if (picture) ++owner.pictures_;
        // There is nothing to do unless a picture arrived, or the cursor changed and a clean
        // picture exists to draw it onto.
        if (!picture && !(cursorChanged && !clean.empty())) return;

        QRect crop;
        if (picture) {
            // The crop meta narrows the shown region inside the buffer; the area is mapped into
            // that region and then offset by its top-left corner.
            QRect shown(QPoint(0, 0), pictureSize);
            auto* region = static_cast<spa_meta_region*>(
                spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
            if (region && spa_meta_region_is_valid(region)) {
                shown &=
                    QRect(region->region.position.x, region->region.position.y,
                          static_cast<int>(region->region.size.width), static_cast<int>(region->region.size.height));
            }
            crop = streamCropRect(owner.target_.area, shown.size(), owner.logicalSize_).translated(shown.topLeft());
            // An area that misses the shown region gives no frame.
            if (crop.isEmpty()) return;
        }

        // The buffer the picture goes to: a new frame now, or the one waiting for its slot.
        const bool onTime = pacer.admit(now);
        int index = pending;
        // A fresh pool buffer is taken only when delivering now or when nothing is parked; a late
        // picture reuses the parked buffer. When every buffer in the pool is held, take fails, and
        // the picture is dropped and counted.
        if (onTime || index < 0) {
            index = pool->take();
            if (index < 0) {
                ++owner.dropped_;
                return;
            }
        }
        render(picture, crop, pool->pixels(index));
        if (onTime) {
            dropPending(); // superseded by this newer picture
            deliver(index, now);
        } else {
            // Parked until the timer fires at the pacer's next slot; armTimer resets the one-shot
            // timer each time.
            pending = index;
            armTimer();
        }
    }

    /// Draws the frame into dst (the pool's size): the picture cut to crop (or, without a
    /// picture, the last one), the cursor, scaled where the sizes differ.
    void render(const std::optional<StreamPicture>& picture, const QRect& crop, uint8_t* dst) {
        // The direct path copies straight into the frame when no cursor is drawn and the crop
        // already has the frame's size. Otherwise the picture is kept in clean so that a later
        // cursor-only update can redraw it.
        const QSize out = pool->size();
        const std::ptrdiff_t outStride = pool->stride();
        const bool direct = picture && !cursorAsMetadata() && crop.size() == out;
        if (direct) {
            copyToBgrx(*picture, crop, dst, outStride);
            return;
        }
        if (picture) {
            cleanSize = crop.size();
            // Stored so that the cursor's stream-pixel position can be moved into clean's
            // coordinates.
            cropOrigin = crop.topLeft();
            clean.resize(static_cast<std::size_t>(cleanSize.width()) * 4 *
                         static_cast<std::size_t>(cleanSize.height()));
            copyToBgrx(*picture, crop, clean.data(), std::ptrdiff_t{cleanSize.width()} * 4);
        }
        const std::ptrdiff_t cleanStride = std::ptrdiff_t{cleanSize.width()} * 4;
        const uint8_t* source = clean.data();
        // The cursor is drawn onto a copy, so clean stays without a cursor for the next redraw.
        if (cursorAsMetadata() && cursorVisible && !cursorPixels.empty()) {
            composed = clean;
            blendPremultiplied(cursorPixels.data(), cursorSize.width(), cursorSize, composed.data(), cleanStride,
                               cleanSize, cursorPosition - hotSpot - cropOrigin);
            source = composed.data();
        }
        if (cleanSize == out) {
            copyPixels(source, cleanStride, QPoint(0, 0), dst, outStride, QPoint(0, 0), out);
        } else if (!scaler.fit(source, cleanStride, cleanSize, dst, outStride, out)) {
            fillBlack(dst, outStride, QRect(QPoint(0, 0), out));
        }
    }
    // Top-left of the last crop, in stream pixels; it is updated only when clean is refilled.
    QPoint cropOrigin;

    // The pool wraps the buffer as a shared frame stamped with the given time; the delivered count
    // feeds stats().
    void deliver(int index, int64_t grabbedAtNs) {
        std::shared_ptr<const VideoFrame> frame = pool->frame(index, grabbedAtNs);
        ++owner.delivered_;
        if (onFrame) onFrame(std::move(frame));
    }

    // Arms a one-shot timer at the pacer's next slot: an interval of 0 means no repeat, and the
    // last argument makes the time absolute.
    void armTimer() {
        const int64_t at = pacer.nextAt();
        // Splits the nanoseconds into seconds and a remainder: 5,033,333,333 ns becomes 5 s and
        // 33,333,333 ns.
        timespec value{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
        timespec interval{0, 0};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, &interval, true);
    }
};

namespace {
// Event tables built once; entries left zero are events this code doesn't listen to.
const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireFrameSource::Stream::onCoreError;
    return events;
}();
const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = &PipeWireFrameSource::Stream::onGlobalRemoved;
    return events;
}();
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireFrameSource::Stream::onStateChanged;
    events.param_changed = &PipeWireFrameSource::Stream::onParamChanged;
    events.process = &PipeWireFrameSource::Stream::onProcess;
    return events;
}();
} // namespace

// Stores its arguments only; nothing is connected until start().
PipeWireFrameSource::PipeWireFrameSource(RecordingTarget target, int remoteFd, uint32_t nodeId, QSizeF logicalSize,
                                         bool cursorFromMetadata)
    : target_(std::move(target)), remoteFd_(remoteFd), nodeId_(nodeId), logicalSize_(logicalSize),
      cursorFromMetadata_(cursorFromMetadata) {}

// The fd is still this object's to close only if start() never handed it to PipeWire.
PipeWireFrameSource::~PipeWireFrameSource() {
    stop();
    if (remoteFd_ >= 0) close(remoteFd_);
}

// Every failure goes through fail, which runs stop() to free whatever was made. Once the fd has
// been handed over, a later start() fails with streamLost.
Expected<bool, ScreenCaptureError> PipeWireFrameSource::start(FrameHandler onFrame, EndHandler onEnded) {
    const auto fail = [this](const QString& why) -> Expected<bool, ScreenCaptureError> {
        stop();
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::grabFailed, why});
    };
    if (stream_) return fail(QStringLiteral("The recording has already started."));
    if (remoteFd_ < 0) return fail(streamLost);
    // pw_init runs once per process, however many sources are created.
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    stream_ = std::make_unique<Stream>(*this);
    Stream& s = *stream_;
    s.onFrame = std::move(onFrame);
    s.onEnded = std::move(onEnded);
    s.loop = pw_thread_loop_new("glimmerframe-screen-stream", nullptr);
    if (!s.loop) return fail(QStringLiteral("The recording thread can't be set up."));
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0)
        return fail(QStringLiteral("The recording thread can't be set up."));

    // The loop thread is already running, so everything up to the unlock is done under its lock to
    // keep the callbacks out of the shared state.
    pw_thread_loop_lock(s.loop);
    // failLocked releases the lock before calling fail, because stop() takes the lock again.
    const auto failLocked = [&](const QString& why) {
        pw_thread_loop_unlock(s.loop);
        return fail(why);
    };
    s.core = pw_context_connect_fd(s.context, remoteFd_, nullptr, 0);
    remoteFd_ = -1; // the connection's now, also when it failed
    if (!s.core) return failLocked(streamLost);
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    // Without a registry, the node's removal goes unnoticed, but the stream still starts.
    if (s.registry) pw_registry_add_listener(s.registry, &s.registryListener, &registryEvents, &s);
    // The timer exists from here on but fires only after armTimer sets it.
    s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &Stream::onTimer, &s);
    s.stream = pw_stream_new(s.core, "glimmerframe-recording",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream || !s.timer) return failLocked(streamLost);
    pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatParam(&b)};
    // AUTOCONNECT links the stream to nodeId_; MAP_BUFFERS has PipeWire map the memfd data so that
    // datas[0].data points at the pixels.
    const int connected = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, nodeId_,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (connected < 0) return failLocked(QStringLiteral("The desktop's screen stream could not be opened."));

    // Until the stream flows, or fails; the format (and so the frames' size) comes first.
    timespec deadline{};
    // The deadline is absolute, so wake-ups that don't finish the wait never stretch it beyond
    // five seconds.
    pw_thread_loop_get_time(s.loop, &deadline, int64_t{startTimeoutSeconds} * 1'000'000'000);
    // The wait releases the lock while it blocks, which lets the callbacks run and signal.
    while (!s.streaming && !s.ended && s.failure.isEmpty()) {
        // A nonzero return means the deadline passed; the checks below then decide with whatever
        // state was reached.
        if (pw_thread_loop_timed_wait_full(s.loop, &deadline) != 0) break;
    }
    // A stream that flows without a pool can't deliver frames, so it fails too. The reason is the
    // recorded failure if any, then the end's own reason, and otherwise a timeout.
    if (!s.streaming || !s.pool || s.ended) {
        const QString why = !s.failure.isEmpty() ? s.failure
                            : s.ended            ? *s.ended
                                                 : QStringLiteral("The desktop's screen stream did not start.");
        // Marking the stream ended makes handle() ignore buffers that arrive before stop() runs.
        s.ended = why;
        return failLocked(why);
    }
    // From here on, an end is reported through onEnded rather than through start()'s result.
    s.started = true;
    // Read while the lock is still held, because the pool was made on the loop thread.
    frameSize_ = PixelSize{s.pool->size().width(), s.pool->size().height()};
    pw_thread_loop_unlock(s.loop);
    return true;
}

void PipeWireFrameSource::stop() {
    // Calling stop() without a stream, or calling it again, does nothing.
    if (!stream_) return;
    Stream& s = *stream_;
    // From a loop callback, only the flag is set; handle, onTimer and end then do nothing until
    // the caller stops the source from its own thread.
    if (s.loop && pw_thread_loop_in_thread(s.loop)) {
        s.stopping = true; // from a handler: the caller stops it later
        return;
    }
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        // Set first, so the unconnected state that the disconnect triggers reports no end.
        s.stopping = true;
        // The parked buffer goes back to the pool before the Stream, and its reference to the
        // pool, is destroyed.
        s.dropPending();
        if (s.stream) {
            pw_stream_disconnect(s.stream);
            pw_stream_destroy(s.stream);
            s.stream = nullptr;
        }
        if (s.registry) {
            spa_hook_remove(&s.registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
            s.registry = nullptr;
        }
        if (s.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.timer);
        s.timer = nullptr;
        if (s.core) pw_core_disconnect(s.core);
        s.core = nullptr;
        pw_thread_loop_unlock(s.loop);
        pw_thread_loop_stop(s.loop);
    }
    // The context and the loop are destroyed last, after the loop thread has stopped.
    if (s.context) pw_context_destroy(s.context);
    if (s.loop) pw_thread_loop_destroy(s.loop);
    stream_.reset();
}

// The counters are atomic, so stats can be read while the loop thread updates them.
FrameSourceStats PipeWireFrameSource::stats() const { return {delivered_.load(), dropped_.load()}; }
