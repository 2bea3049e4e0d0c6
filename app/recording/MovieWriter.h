#pragma once

#include <cstdint>

#include <QString>

#include "app/recording/FrameConverter.h"
#include "core/CaptureGeometry.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

// One H.264 movie being written: libx264 through libavcodec (High profile, average bit rate, a
// key frame at least every keyFrameInterval frames, no B-frames and no look-ahead, so a frame
// leaves the encoder as it goes in) and the MP4 muxer of libavformat.
//
// The file is a fragmented MP4 while it is written: a header without samples, then a fragment
// (its index and its media) at least every half second, each flushed to the file as it is
// complete. Whatever stops the program, the file on disk plays up to the last fragment.
//
// Time stamps are in ticks of 1/90000 s, counted from the start of the movie. A sample lasts
// until the next one; the last one until the end time given to finish().
//
// A write that fails (a full disk, an I/O error) ends the writing: the file is cut back to the
// last complete fragment, failure() says why in the system's words, and what is on disk plays.
//
// Threads: not thread safe; one thread at a time (open on the caller of start(), the frames on
// the encoding thread, finish on the caller of stop() once the encoding thread has ended).
class MovieWriter {
public:
    static constexpr int ticksPerSecond = 90000;

    MovieWriter() = default;
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    /// Creates the file at path and writes the movie's header. On failure returns false with the
    /// reason in *error; *created says whether a file was left at path.
    bool open(const QString& path, PixelSize size, int64_t bitRate, int keyFrameInterval, QString* error,
              bool* created);

    /// The picture that the next encode() takes; filling it is allowed until then.
    YuvPlanes picture();
    /// Encodes the picture (anew, or unchanged once more) at pts, which must grow. False once
    /// writing failed.
    bool encode(int64_t pts);

    /// Writes what the encoder still holds, ends the last sample at endPts (when later than its
    /// start) and closes the file. False when a write failed now or before.
    bool finish(int64_t endPts);
    /// Closes the file without ending the movie (nothing worth keeping was written).
    void abandon();

    bool failed() const noexcept { return !failure_.isEmpty(); }
    const QString& failure() const noexcept { return failure_; }
    /// The time stamp of the last picture that went into the encoder, or -1.
    int64_t lastPts() const noexcept { return lastPts_; }

    /// The x264 preset: the fastest one, chosen by measurement (see bench/recording_bench.cpp).
    static const char* preset();

private:
    bool drain(bool flushing);
    bool write(AVPacket* packet);
    void fail(int averror);
    void close();

    QString path_;
    AVCodecContext* codec_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* held_ = nullptr; ///< the last packet out of the encoder, written once its duration is known
    bool holding_ = false;
    int64_t lastPts_ = -1;
    int64_t completeSize_ = 0; ///< the file's size after the last complete write
    QString failure_;
};
