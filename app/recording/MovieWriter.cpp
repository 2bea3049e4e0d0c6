/*
 * Drives libavcodec's libx264 encoder and libavformat's fragmented MP4 muxer for one movie. open
 * configures the encoder, allocates the single reusable frame, creates the file and writes its
 * header; the caller then fills picture() and calls encode() for each frame. Each packet from the
 * encoder waits in held_ until the next one arrives, because its duration is the gap between their
 * decode stamps; finish gives the last one a duration from endPts. Every write flushes to disk and
 * records the file size, so fail can truncate back to the last complete write.
 */
#include "app/recording/MovieWriter.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

// Turns a negative libav error code into av_strerror's text; the zeroed buffer keeps the string
// terminated.
QString averrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return QString::fromUtf8(text);
}

// All encoder and packet stamps use 1/90000 s ticks, and write rescales them to the time base the
// muxer settles on for the stream.
constexpr AVRational timeBase{1, MovieWriter::ticksPerSecond};

} // namespace

MovieWriter::~MovieWriter() { close(); }

const char* MovieWriter::preset() {
    // GLIMMERFRAME_X264_PRESET lets a measurement try another one.
    static const char* const chosen = [] {
        const char* asked = std::getenv("GLIMMERFRAME_X264_PRESET");
        return asked && *asked ? asked : "ultrafast";
    }();
    return chosen;
}

bool MovieWriter::open(const QString& path, PixelSize size, int64_t bitRate, int keyFrameInterval, QString* error,
                       bool* created) {
    // Kept so that fail can truncate this file later.
    path_ = path;
    *created = false;
    // The libraries' own notes (the encoder's statistics, ...) would fill the program's error
    // output; their errors still go there.
    static std::once_flag quiet;
    // The log level is library-wide, so it is set once per process.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) {
        *error = QStringLiteral("The H.264 encoder (libx264) is not available.");
        return false;
    }
    codec_ = avcodec_alloc_context3(h264);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    held_ = av_packet_alloc();
    // Every early return leaves what was allocated to close(), which the destructor calls.
    if (!codec_ || !frame_ || !packet_ || !held_) {
        *error = averrorText(AVERROR(ENOMEM));
        return false;
    }

    codec_->width = size.width;
    codec_->height = size.height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_SMPTE170M;
    codec_->time_base = timeBase;
    // The rate that the bit budget is spread over; frames are timed by their own stamps.
    codec_->framerate = AVRational{30, 1};
    codec_->gop_size = keyFrameInterval;
    codec_->max_b_frames = 0;
    codec_->bit_rate = bitRate;
    // The peak rate and the decoder buffer are both twice the average: at 8000000 bit/s, each is
    // 16000000.
    codec_->rc_max_rate = bitRate * 2;
    codec_->rc_buffer_size = static_cast<int>(bitRate * 2);
    // Puts the codec setup in extradata, where the MP4 container expects it.
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Slices on every core: a frame is out of the encoder as soon as it is in.
    codec_->thread_type = FF_THREAD_SLICE;
    // 0 lets libavcodec choose the thread count.
    codec_->thread_count = 0;
    av_opt_set(codec_->priv_data, "preset", preset(), 0);
    av_opt_set(codec_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(codec_->priv_data, "profile", "high", 0);
    // The fastest presets leave out the 8x8 transform and then signal Constrained Baseline.
    av_opt_set(codec_->priv_data, "x264-params", "8x8dct=1", 0);
    if (int result = avcodec_open2(codec_, h264, nullptr); result < 0) {
        *error = averrorText(result);
        return false;
    }

    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = size.width;
    frame_->height = size.height;
    if (int result = av_frame_get_buffer(frame_, 0); result < 0) {
        *error = averrorText(result);
        return false;
    }

    const QByteArray file = path.toUtf8();
    if (int result = avformat_alloc_output_context2(&format_, nullptr, "mp4", file.constData()); result < 0) {
        *error = averrorText(result);
        return false;
    }
    AVStream* stream = avformat_new_stream(format_, nullptr);
    if (!stream) {
        *error = averrorText(AVERROR(ENOMEM));
        return false;
    }
    stream->time_base = timeBase;
    // Copies the size, format and extradata from the opened encoder, so this must follow
    // avcodec_open2.
    avcodec_parameters_from_context(stream->codecpar, codec_);

    if (int result = avio_open(&format_->pb, file.constData(), AVIO_FLAG_WRITE); result < 0) {
        *error = averrorText(result);
        return false;
    }
    *created = true;

    AVDictionary* options = nullptr;
    // empty_moov writes a header without samples, and frag_keyframe starts a fragment at each key
    // frame. frag_duration, in microseconds, cuts a fragment after half a second.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "500000", 0);
    const int result = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (result < 0) {
        *error = averrorText(result);
        return false;
    }
    // Puts the header on disk at once; its size is the first point the file can be cut back to.
    avio_flush(format_->pb);
    if (format_->pb->error < 0) {
        *error = averrorText(format_->pb->error);
        return false;
    }
    completeSize_ = avio_tell(format_->pb);
    return true;
}

YuvPlanes MovieWriter::picture() {
    YuvPlanes planes;
    // If the encoder still references the frame's buffers, make_writable gives the frame its own
    // copy, so filling it never changes a picture the encoder is still reading.
    if (!frame_ || av_frame_make_writable(frame_) < 0) return planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = frame_->data[i];
        planes.stride[i] = frame_->linesize[i];
    }
    planes.width = frame_->width;
    planes.height = frame_->height;
    return planes;
}

bool MovieWriter::encode(int64_t pts) {
    if (failed() || !format_) return false;
    // The same frame is sent each time and only its stamp changes, which is how an unchanged
    // picture is repeated.
    frame_->pts = pts;
    lastPts_ = pts;
    if (int result = avcodec_send_frame(codec_, frame_); result < 0) {
        fail(result);
        return false;
    }
    return drain(false);
}

bool MovieWriter::drain(bool flushing) {
    for (;;) {
        const int result = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the encoder wants more input; EOF ends the loop cleanly only when flushing.
        if (result == AVERROR(EAGAIN) || (flushing && result == AVERROR_EOF)) return true;
        if (result < 0) {
            fail(result);
            return false;
        }
        // The sample before this one lasts until this one starts.
        if (holding_) {
            // Decode stamps are in ticks: a held packet at 0 followed by one at 3000 gives the
            // held sample 3000 ticks, one thirtieth of a second.
            held_->duration = packet_->dts - held_->dts;
            if (!write(held_)) {
                // The packet just received is dropped when the write fails.
                av_packet_unref(packet_);
                return false;
            }
        }
        // The new packet becomes held_, and packet_ is left empty for the next receive.
        av_packet_move_ref(held_, packet_);
        holding_ = true;
    }
}

bool MovieWriter::write(AVPacket* packet) {
    // Writing held_ clears holding_ before anything can fail, so a held packet is not written
    // twice.
    holding_ = packet == held_ ? false : holding_;
    packet->stream_index = 0;
    av_packet_rescale_ts(packet, timeBase, format_->streams[0]->time_base);
    const int result = av_write_frame(format_, packet);
    // The packet is emptied whether or not the muxer accepted it.
    av_packet_unref(packet);
    if (result < 0) {
        fail(result);
        return false;
    }
    avio_flush(format_->pb);
    if (format_->pb->error < 0) {
        fail(format_->pb->error);
        return false;
    }
    // The truncation point moves forward only after a successful flush.
    completeSize_ = avio_tell(format_->pb);
    return true;
}

bool MovieWriter::finish(int64_t endPts) {
    if (!format_) return false;
    if (!failed()) {
        // A null frame starts the encoder's flush; drain(true) then collects packets until EOF.
        if (int result = avcodec_send_frame(codec_, nullptr); result < 0)
            fail(result);
        else
            drain(true);
    }
    if (!failed() && holding_) {
        // The last sample runs to endPts, with at least one tick. A held dts of 90000 and an
        // endPts of 93000 give 3000; an endPts of 80000 gives 1.
        held_->duration = std::max<int64_t>(1, endPts - held_->dts);
        write(held_);
    }
    if (!failed()) {
        if (int result = av_write_trailer(format_); result < 0) fail(result);
    }
    if (!failed()) {
        avio_flush(format_->pb);
        if (format_->pb->error < 0) fail(format_->pb->error);
    }
    if (!failed()) {
        // The close is checked as well, since buffered bytes are written during it.
        if (int result = avio_closep(&format_->pb); result < 0) fail(result);
    }
    // Frees the codec and muxer even after a failure; the return value also reports earlier
    // failures.
    close();
    return !failed();
}

void MovieWriter::abandon() { close(); }

void MovieWriter::fail(int averror) {
    // When failures follow one another, the first reason is kept.
    if (!failed()) failure_ = averrorText(averror);
    if (failure_.isEmpty()) failure_ = QStringLiteral("Unknown error");
    // Cut off a fragment that was written in part, so that the file ends where it plays. The
    // output is closed first, so that nothing buffered is written after the cut.
    if (format_ && format_->pb) {
        avio_closep(&format_->pb);
        if (::truncate(path_.toUtf8().constData(), completeSize_) != 0) {
            // The file stays as it is: players stop at the broken fragment.
        }
    }
}

// Each libav free function nulls its pointer, so a second call finds nothing left to free;
// lastPts_ and failure_ are left unchanged.
void MovieWriter::close() {
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    av_packet_free(&held_);
    holding_ = false;
}
