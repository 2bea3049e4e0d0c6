/*
 * Reads a finished movie back for the recording tests. probeMovie opens a file with libavformat
 * and requires exactly one stream. It copies that stream's codec, profile and size, then decodes
 * every packet and drains the decoder to count frames and note their presentation times.
 * topLevelBoxes walks the MP4 box headers with QFile alone. The two helpers share no state and can
 * be called in any order.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// What a movie file holds, read back with libavformat and every frame decoded.
struct MovieProbe {
    // True only once the file opened and held exactly one stream; on either failure `error` says
    // which step gave up and every other field keeps its default.
    bool opened = false;
    QString error;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = FF_PROFILE_UNKNOWN;
    int width = 0;
    int height = 0;
    int framesDecoded = 0;
    double lastFrameSeconds = -1; ///< when the last decoded frame is shown
    double durationSeconds = 0;   ///< the length of the track, as players read it
    // Stays -1 when no frame decodes, which tells an empty movie apart from one whose first frame
    // is at 0.
    double firstFrameSeconds = -1;
};

inline MovieProbe probeMovie(const QString& path) {
    MovieProbe probe;
    AVFormatContext* format = nullptr;
    const QByteArray file = path.toUtf8();
    if (avformat_open_input(&format, file.constData(), nullptr, nullptr) < 0) {
        probe.error = QStringLiteral("cannot open");
        return probe;
    }
    // A file with an audio track as well as video fails here too, since exactly one stream is
    // required.
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
        probe.error = QStringLiteral("no single stream");
        avformat_close_input(&format);
        return probe;
    }
    AVStream* stream = format->streams[0];
    probe.opened = true;
    probe.codec = stream->codecpar->codec_id;
    probe.profile = stream->codecpar->profile;
    probe.width = stream->codecpar->width;
    probe.height = stream->codecpar->height;

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, stream->codecpar);
    avcodec_open2(context, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Seconds per time-base tick: with a time base of 1/15360, a timestamp of 512 is 512 / 15360 ≈
    // 0.033 s.
    const double tick = av_q2d(stream->time_base);
    // The stream's own duration comes first; the container's duration is only a fallback and is
    // counted in AV_TIME_BASE units, hence the division.
    if (stream->duration != AV_NOPTS_VALUE)
        probe.durationSeconds = double(stream->duration) * tick;
    else if (format->duration != AV_NOPTS_VALUE)
        probe.durationSeconds = double(format->duration) / AV_TIME_BASE;
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            ++probe.framesDecoded;
            const double at = double(frame->best_effort_timestamp) * tick;
            if (probe.firstFrameSeconds < 0) probe.firstFrameSeconds = at;
            // The maximum keeps the latest presentation time even if frames do not come out in
            // ascending order.
            probe.lastFrameSeconds = std::max(probe.lastFrameSeconds, at);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        receive();
    }
    // A null packet puts the decoder into draining, so frames it still holds come out in the last
    // receive(); without it the final frames would go uncounted.
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return probe;
}

// The types of the boxes at the top of an MP4 file, in order ("ftyp", "moov", "moof", ...).
inline QStringList topLevelBoxes(const QString& path) {
    QStringList types;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return types;
    qint64 at = 0;
    // Eight bytes are the least a box header needs: a 4-byte big-endian size and a 4-byte type.
    while (at + 8 <= file.size()) {
        file.seek(at);
        const QByteArray header = file.read(16);
        quint64 size = (quint64(uchar(header[0])) << 24) | (quint64(uchar(header[1])) << 16) |
                       (quint64(uchar(header[2])) << 8) | quint64(uchar(header[3]));
        // A size of 1 means the real size is the 64-bit value in bytes 8 to 15, as ISO base media
        // files encode large boxes.
        if (size == 1 && header.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | uchar(header[i]);
        }
        types << QString::fromLatin1(header.mid(4, 4));
        // A size of 0 (box runs to the end of the file) or any size under the header's own 8 bytes
        // ends the walk, so `at` always moves forward.
        if (size < 8) break;
        at += qint64(size);
    }
    return types;
}
