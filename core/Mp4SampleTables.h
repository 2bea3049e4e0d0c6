#pragma once

#include <cstdint>
#include <vector>

#include "core/Mp4Boxes.h"

namespace mp4 {

/// The sample tables of one track (stts, ctts, stss, stsz, stsc, stco/co64), built up one chunk of samples at a
/// time in decode order, the way an ordinary movie indexes its media data.
class Mp4SampleTables {
public:
    /// The decode time of the next sample, as a fragment states it. Before the first sample it sets the track's
    /// start; later, a gap (or an overlap) is absorbed by the duration of the previous sample, since ordinary
    /// tables have no other way to say it. A time before the previous sample's is ignored.
    void decodeTimeIs(std::uint64_t decodeTime);
    /// Opens a chunk: `samples` samples stored back to back from `offset`, described by stsd entry `description`.
    void addChunk(std::uint64_t offset, std::uint32_t samples, std::uint32_t description);
    void addSample(std::uint32_t duration, std::uint32_t size, bool sync, std::int32_t compositionOffset);

    std::uint32_t sampleCount() const { return sampleCount_; }
    std::uint64_t firstDecodeTime() const { return firstDecodeTime_; }
    /// From the first sample's decode time to the end of the last sample.
    std::uint64_t duration() const { return endDecodeTime_ - firstDecodeTime_; }
    /// From the first sample's decode time to the end of the sample shown last (later than the decode end by
    /// the composition offsets of reordered frames).
    std::uint64_t presentationEnd() const { return compositionEnd_ - firstDecodeTime_; }

    /// Appends the tables as boxes, in the order readers expect inside an stbl.
    void write(BoxWriter& writer) const;

private:
    void setLastDuration(std::uint32_t duration);
    void noteCompositionEnd(std::int64_t end);

    struct TimeEntry {
        std::uint32_t count;
        std::uint32_t value;
    };
    struct ChunkRun {
        std::uint32_t firstChunk;
        std::uint32_t samplesPerChunk;
        std::uint32_t description;
    };
    std::vector<TimeEntry> timeToSample_;
    std::vector<TimeEntry> compositionOffsets_; // values are signed offsets kept as their bits
    bool anyCompositionOffset_ = false;
    bool negativeCompositionOffset_ = false;
    std::vector<std::uint32_t> syncSamples_;
    std::vector<std::uint32_t> sizes_;
    std::vector<ChunkRun> chunkRuns_;
    std::vector<std::uint64_t> chunkOffsets_;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t lastDuration_ = 0;
    std::uint64_t firstDecodeTime_ = 0;
    std::uint64_t endDecodeTime_ = 0;
    std::int64_t lastCompositionStart_ = 0;
    std::uint64_t compositionEnd_ = 0;
};

} // namespace mp4
