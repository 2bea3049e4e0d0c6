#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "platform/Expected.h"

// Reads a movie's pictures in order and hands out the one nearest to each of a series of rising
// times, upright (the track's rotation applied) and scaled to fit a square of maxDimension, as
// straight RGBA. Decodes sequentially without seeking and keeps two decoded frames at most (the
// last one at or before the wanted time and the first one after it).
//
// Threads: one sampler belongs to one thread at a time (the exporter's worker thread).
class MovieFrameSampler {
public:
    /// Frames larger than this on either side are refused before anything is decoded.
    static constexpr int maxSourceSide = 8192;

    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgba; ///< width * height * 4 bytes, rows without padding
    };

    /// Opens the movie. The error is a sentence for the user.
    static Expected<std::unique_ptr<MovieFrameSampler>, QString> open(const QString& path, int maxDimension);
    ~MovieFrameSampler();
    MovieFrameSampler(const MovieFrameSampler&) = delete;
    MovieFrameSampler& operator=(const MovieFrameSampler&) = delete;

    double durationSeconds() const noexcept { return duration_; }
    int width() const noexcept { return outWidth_; }
    int height() const noexcept { return outHeight_; }
    int rotationDegrees() const noexcept { return rotation_; }

    /// The picture nearest to seconds (from the movie's start): the later frame when it starts
    /// within tolerance after seconds and is nearer, else the frame shown at that time (the first
    /// frame before the movie's first picture, the last one after its end). Times must not fall.
    /// Stops early with an error when *cancel is set.
    Expected<bool, QString> sample(double seconds, double tolerance, Picture& out, const std::atomic<bool>* cancel);

    /// The presentation time of the frame last handed out, in seconds (tests read it).
    double lastSampleTime() const noexcept { return lastTime_; }

private:
    struct Decoder;
    MovieFrameSampler();
    bool decodeNext(QString& error, const std::atomic<bool>* cancel);
    Expected<bool, QString> convert(bool useNext, Picture& out);

    std::unique_ptr<Decoder> d_;
    double duration_ = 0;
    int outWidth_ = 0;
    int outHeight_ = 0;
    int rotation_ = 0;
    double lastTime_ = 0;
};
