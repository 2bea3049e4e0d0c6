/*
 * Decodes a movie's H.264 video track with FFmpeg and hands out RGBA pictures for requested times,
 * turned upright and scaled to fit within maxDimension. open() checks the file, the stream and the
 * picture size, and works out the rotation and the output size. sample() decodes forward while
 * holding two frames, prev (the last at or before the time) and next (the first after it), and
 * returns whichever is nearer, within tolerance. convert() scales through swscale into RGBA and
 * rotates when needed. Times count from the stream's first timestamp, and decoding never goes
 * back.
 */
#include "app/recording/MovieFrameSampler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

QString averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The quarter turn that shows the track upright, clockwise in degrees (0, 90, 180 or 270).
int uprightRotation(const AVStream* stream) {
    // Without a display matrix the track is treated as already upright.
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) return 0;
    // av_display_rotation_get gives counterclockwise degrees, hence the negation to get clockwise;
    // it yields NaN for an unusable matrix.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    // The angle is rounded to the nearest quarter and wrapped into 0..3. An angle of -90 gives -1,
    // which becomes 3, i.e. 270; an angle of 95 gives 90.
    int quarter = static_cast<int>(std::lround(angle / 90.0)) % 4;
    if (quarter < 0) quarter += 4;
    return quarter * 90;
}

// Chooses the YUV-to-RGB matrix for the frame's colour space. Unspecified and any other space
// falls back to BT.601.
int swsColorspace(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    default:
        return SWS_CS_ITU601;
    }
}

// Copies src (w x h RGBA) into dst turned clockwise by degrees.
void rotate(const uint8_t* src, size_t w, size_t h, int degrees, uint8_t* dst) {
    // Each RGBA pixel is moved as one 32-bit word.
    const auto* in = reinterpret_cast<const uint32_t*>(src);
    auto* out = reinterpret_cast<uint32_t*>(dst);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const uint32_t pixel = in[y * w + x];
            switch (degrees) {
            case 90:
                // A 90° turn makes the output h wide. Source (x, y) lands in row x, column h - 1 -
                // y; for w = 3, h = 2, pixel (0, 0) lands at the top right.
                out[x * h + (h - 1 - y)] = pixel;
                break;
            case 180:
                out[(h - 1 - y) * w + (w - 1 - x)] = pixel;
                break;
            // Only 90, 180 and 270 reach this function, because convert() rotates only when
            // rotation_ is not 0.
            default: // 270
                out[(w - 1 - x) * h + y] = pixel;
                break;
            }
        }
    }
}

} // namespace

// All FFmpeg state of one sampler. It also owns the prev/next frame pair that sample() slides
// forward.
struct MovieFrameSampler::Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* prev = nullptr; // the last frame at or before the wanted time
    AVFrame* next = nullptr; // the first frame after it
    SwsContext* scaler = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    // Taken from the stream's start time, or from the first decoded timestamp when the stream has
    // none.
    int64_t startPts = AV_NOPTS_VALUE;
    double prevTime = 0;
    double nextTime = 0;
    bool hasPrev = false;
    bool hasNext = false;
    bool flushed = false; // the end of the file reached and the decoder told so
    bool ended = false;   // the decoder gave its last frame
    int scaledWidth = 0;  // before the rotation
    int scaledHeight = 0;
    std::vector<uint8_t> unrotated;

    // Frees in reverse order of use. It also runs when open() fails partway, releasing whatever
    // was allocated by then.
    ~Decoder() {
        sws_freeContext(scaler);
        av_frame_free(&prev);
        av_frame_free(&next);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

MovieFrameSampler::MovieFrameSampler() : d_(std::make_unique<Decoder>()) {}
MovieFrameSampler::~MovieFrameSampler() = default;

Expected<std::unique_ptr<MovieFrameSampler>, QString> MovieFrameSampler::open(const QString& path, int maxDimension) {
    const QFileInfo info(path);
    if (!info.exists()) return makeUnexpected(QStringLiteral("The movie file doesn't exist."));
    // An empty regular file is rejected with its own message before FFmpeg tries to probe it.
    if (info.isFile() && info.size() == 0) return makeUnexpected(QStringLiteral("The movie file is empty."));

    std::unique_ptr<MovieFrameSampler> sampler(new MovieFrameSampler);
    Decoder& d = *sampler->d_;
    // Passes the path in the file system's encoding.
    const QByteArray name = QFile::encodeName(path);
    int rc = avformat_open_input(&d.format, name.constData(), nullptr, nullptr);
    if (rc < 0)
        return makeUnexpected(QStringLiteral("The file isn't a movie that can be read (%1).").arg(averrorText(rc)));
    rc = avformat_find_stream_info(d.format, nullptr);
    if (rc < 0) return makeUnexpected(QStringLiteral("The movie couldn't be read (%1).").arg(averrorText(rc)));
    d.streamIndex = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.streamIndex < 0) return makeUnexpected(QStringLiteral("The movie has no video track."));
    AVStream* stream = d.format->streams[d.streamIndex];
    const AVCodecParameters* params = stream->codecpar;
    // Only H.264 is decoded; the error names the actual codec from its descriptor.
    if (params->codec_id != AV_CODEC_ID_H264) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(params->codec_id);
        return makeUnexpected(QStringLiteral("The movie isn't H.264 video (it is %1).")
                                  .arg(QString::fromUtf8(descriptor != nullptr ? descriptor->long_name : "unknown")));
    }
    if (params->width <= 0 || params->height <= 0)
        return makeUnexpected(QStringLiteral("The movie's picture size is unknown."));
    // Oversized streams are refused before any decoding; the same bound caps the decoder's pixel
    // count below.
    if (params->width > maxSourceSide || params->height > maxSourceSide)
        return makeUnexpected(QStringLiteral("The movie's pictures are too large (%1 × %2 pixels).")
                                  .arg(params->width)
                                  .arg(params->height));

    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (codec == nullptr) return makeUnexpected(QStringLiteral("There is no H.264 decoder."));
    d.codec = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.prev = av_frame_alloc();
    d.next = av_frame_alloc();
    if (d.codec == nullptr || d.packet == nullptr || d.prev == nullptr || d.next == nullptr)
        return makeUnexpected(QStringLiteral("Out of memory."));
    avcodec_parameters_to_context(d.codec, params);
    d.codec->thread_count = 0; // as many as there are cores
    // Limits decoded frames to maxSourceSide squared pixels, which also covers frames whose size
    // changes midstream.
    d.codec->max_pixels = static_cast<int64_t>(maxSourceSide) * maxSourceSide;
    rc = avcodec_open2(d.codec, codec, nullptr);
    if (rc < 0)
        return makeUnexpected(QStringLiteral("The movie's video couldn't be decoded (%1).").arg(averrorText(rc)));

    d.timeBase = stream->time_base;
    d.startPts = stream->start_time;
    // The stream's own duration is preferred, in its time base; 900 ticks of 1/30 s give 30 s.
    // Next comes the container's duration, in AV_TIME_BASE units. Otherwise duration_ keeps its
    // default.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        sampler->duration_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        sampler->duration_ = static_cast<double>(d.format->duration) / AV_TIME_BASE;

    sampler->rotation_ = uprightRotation(stream);
    // A quarter turn swaps width and height between the stored picture and the upright one.
    const bool quarterTurn = sampler->rotation_ == 90 || sampler->rotation_ == 270;
    const int shownWidth = quarterTurn ? params->height : params->width;
    const int shownHeight = quarterTurn ? params->width : params->height;
    // The scale never goes above 1, so small movies are not enlarged. A 1920 × 1080 movie at
    // maxDimension 960 gives 0.5, for 960 × 540.
    const double scale =
        std::min(1.0, static_cast<double>(std::max(1, maxDimension)) / std::max(shownWidth, shownHeight));
    // The clamp keeps each side between 1 and maxDimension; a maxDimension below 1 is treated as
    // 1.
    sampler->outWidth_ = std::clamp(static_cast<int>(std::lround(shownWidth * scale)), 1, std::max(1, maxDimension));
    sampler->outHeight_ = std::clamp(static_cast<int>(std::lround(shownHeight * scale)), 1, std::max(1, maxDimension));
    // swscale works on the unrotated picture. A 90° 1920 × 1080 source gives an output of 540 ×
    // 960 and a scaled size of 960 × 540.
    d.scaledWidth = quarterTurn ? sampler->outHeight_ : sampler->outWidth_;
    d.scaledHeight = quarterTurn ? sampler->outWidth_ : sampler->outHeight_;
    return sampler;
}

// Pulls frames from the decoder and feeds it packets when it answers EAGAIN; at the end of the
// file it flushes with a null packet. It returns true with next filled. It returns false with
// error set on failure, and false with error empty at the end or on cancel.
bool MovieFrameSampler::decodeNext(QString& error, const std::atomic<bool>* cancel) {
    Decoder& d = *d_;
    while (!d.ended) {
        const int rc = avcodec_receive_frame(d.codec, d.next);
        if (rc == 0) {
            int64_t pts = d.next->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) {
                // A frame without a timestamp is given prev's time, or 0 before any frame.
                d.nextTime = d.hasPrev ? d.prevTime : 0.0;
            } else {
                // A stream without a start time takes its first decoded timestamp as time zero.
                if (d.startPts == AV_NOPTS_VALUE) d.startPts = pts;
                d.nextTime = static_cast<double>(pts - d.startPts) * av_q2d(d.timeBase);
            }
            d.hasNext = true;
            return true;
        }
        if (rc == AVERROR_EOF) {
            d.ended = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            error = QStringLiteral("The movie's video couldn't be decoded (%1).").arg(averrorText(rc));
            return false;
        }
        // Cancellation is checked between packets, before reading another.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        if (d.flushed) { // EAGAIN after the flush cannot happen; do not spin
            d.ended = true;
            break;
        }
        const int read = av_read_frame(d.format, d.packet);
        if (read == AVERROR_EOF) {
            // The null packet switches the decoder into draining the frames it still holds.
            avcodec_send_packet(d.codec, nullptr);
            d.flushed = true;
            continue;
        }
        if (read < 0) {
            error = QStringLiteral("The movie couldn't be read (%1).").arg(averrorText(read));
            return false;
        }
        // Packets of other streams, such as audio, are skipped.
        if (d.packet->stream_index == d.streamIndex) {
            // A damaged packet is left out; the decoder conceals it from its neighbours.
            const int sent = avcodec_send_packet(d.codec, d.packet);
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                av_packet_unref(d.packet);
                error = QStringLiteral("The movie's video couldn't be decoded (%1).").arg(averrorText(sent));
                return false;
            }
        }
        // Every packet is unreferenced so that av_read_frame can reuse it.
        av_packet_unref(d.packet);
    }
    // Reached once the decoder has given its last frame.
    return false;
}

Expected<bool, QString> MovieFrameSampler::sample(double seconds, double tolerance, Picture& out,
                                                  const std::atomic<bool>* cancel) {
    Decoder& d = *d_;
    // Decodes ahead until next lies after the requested time; every frame at or before it becomes
    // prev in turn.
    for (;;) {
        if (!d.hasNext && !d.ended) {
            QString error;
            // A false result with no error text means the end of the file or a cancel; cancel is
            // told apart just below.
            if (!decodeNext(error, cancel) && !error.isEmpty()) return makeUnexpected(error);
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
                return makeUnexpected(QStringLiteral("cancelled"));
        }
        if (d.hasNext && d.nextTime <= seconds) {
            // Swapping reuses the old prev's buffers for the next decode after unreferencing them.
            std::swap(d.prev, d.next);
            av_frame_unref(d.next);
            d.prevTime = d.nextTime;
            d.hasPrev = true;
            d.hasNext = false;
            continue;
        }
        break;
    }
    bool useNext = false;
    if (d.hasNext) {
        const double after = d.nextTime - seconds;
        // With prev at 0.9, next at 1.02, a request for 1.0 and tolerance 0.05: after = 0.02 ≤
        // 0.05 and 0.02 < 0.1, so next is used. With prev at 0.99 instead, prev wins. Without a
        // prev, next is used at any distance.
        useNext = !d.hasPrev || (after <= tolerance && after < seconds - d.prevTime);
    }
    // Neither frame exists: the file decoded no picture at all.
    if (!useNext && !d.hasPrev)
        return makeUnexpected(QStringLiteral("The movie has no pictures that could be decoded."));
    // Records the time of the frame actually returned.
    lastTime_ = useNext ? d.nextTime : d.prevTime;
    return convert(useNext, out);
}

Expected<bool, QString> MovieFrameSampler::convert(bool useNext, Picture& out) {
    Decoder& d = *d_;
    const AVFrame* frame = useNext ? d.next : d.prev;
    // Each frame's size is checked again, because it may differ from the stream's parameters.
    if (frame->width <= 0 || frame->height <= 0 || frame->width > maxSourceSide || frame->height > maxSourceSide)
        return makeUnexpected(QStringLiteral("The movie's pictures have an unusable size."));
    // The cached context is kept while size and format stay the same, and rebuilt when they
    // change.
    d.scaler =
        sws_getCachedContext(d.scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                             d.scaledWidth, d.scaledHeight, AV_PIX_FMT_RGBA, SWS_LANCZOS, nullptr, nullptr, nullptr);
    if (d.scaler == nullptr) return makeUnexpected(QStringLiteral("The movie's pictures couldn't be converted."));
    const int* coefficients = sws_getCoefficients(swsColorspace(frame->colorspace));
    // AVCOL_RANGE_JPEG marks full-range input; anything else is treated as limited range.
    const int srcRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The output is full-range RGB. Brightness is 0, and contrast and saturation are 1 << 16,
    // which means 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(d.scaler, coefficients, srcRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);

    out.width = outWidth_;
    out.height = outHeight_;
    const size_t bytes = static_cast<size_t>(outWidth_) * static_cast<size_t>(outHeight_) * 4;
    out.rgba.resize(bytes);
    uint8_t* target = out.rgba.data();
    // A rotated picture is scaled into the unrotated buffer at scaledWidth × scaledHeight first,
    // then turned into out.
    if (rotation_ != 0) {
        d.unrotated.resize(bytes);
        target = d.unrotated.data();
    }
    uint8_t* planes[4] = {target, nullptr, nullptr, nullptr};
    // A single packed RGBA plane with no padding at the end of a line.
    int strides[4] = {d.scaledWidth * 4, 0, 0, 0};
    // sws_scale answers the number of output rows written; 0 or less means nothing was converted.
    if (sws_scale(d.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
        return makeUnexpected(QStringLiteral("The movie's pictures couldn't be converted."));
    if (rotation_ != 0)
        rotate(target, static_cast<size_t>(d.scaledWidth), static_cast<size_t>(d.scaledHeight), rotation_,
               out.rgba.data());
    return true;
}
