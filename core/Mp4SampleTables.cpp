/*
 * Builds a track's sample tables one sample at a time, in decode order, and writes them as stts,
 * ctts, stss, stsz, stsc and stco or co64 boxes. Durations and composition offsets are kept
 * run-length coded as they arrive, and the decode and composition ends are tracked alongside.
 * addChunk comes before the samples of its chunk, and decodeTimeIs comes before a fragment's
 * chunks, where it resizes the previous sample so the next one starts at the given time.
 */
#include "core/Mp4SampleTables.h"

#include <algorithm>
#include <limits>

namespace mp4 {

void Mp4SampleTables::decodeTimeIs(std::uint64_t decodeTime) {
    // Before any sample, the time only sets where the track starts; a later call before any sample
    // replaces it.
    if (sampleCount_ == 0) {
        firstDecodeTime_ = decodeTime;
        endDecodeTime_ = decodeTime;
        compositionEnd_ = decodeTime;
        return;
    }
    // Replacing the last duration makes the next sample start at decodeTime: a last sample at 9000
    // lasting 3000, followed by a time of 12600, gets a duration of 3600. A time before that
    // sample's start, or a gap beyond 32 bits, is ignored.
    const std::uint64_t lastStart = endDecodeTime_ - lastDuration_;
    if (decodeTime < lastStart || decodeTime - lastStart > std::numeric_limits<std::uint32_t>::max()) return;
    setLastDuration(static_cast<std::uint32_t>(decodeTime - lastStart));
    endDecodeTime_ = decodeTime;
}

void Mp4SampleTables::setLastDuration(std::uint32_t duration) {
    if (duration == lastDuration_) return;
    TimeEntry& last = timeToSample_.back();
    // The stts runs stay merged. A lone last entry changes in place and joins an equal
    // predecessor; a longer entry gives up its last sample, so {5, 3000} becoming 3600 yields {4,
    // 3000}, {1, 3600}.
    if (last.count == 1) {
        last.value = duration;
        if (timeToSample_.size() > 1 && timeToSample_[timeToSample_.size() - 2].value == duration) {
            timeToSample_.pop_back();
            ++timeToSample_.back().count;
        }
    } else {
        --last.count;
        timeToSample_.push_back({1, duration});
    }
    lastDuration_ = duration;
    // compositionEnd_ only ever grows, so a shorter last duration leaves it unchanged.
    noteCompositionEnd(lastCompositionStart_ + duration);
}

void Mp4SampleTables::noteCompositionEnd(std::int64_t end) {
    if (end > 0 && static_cast<std::uint64_t>(end) > compositionEnd_) compositionEnd_ = static_cast<std::uint64_t>(end);
}

// firstChunk is 1-based, the chunk count after the push; chunks of 30, 30 and 20 samples give
// entries starting at chunks 1 and 3.
void Mp4SampleTables::addChunk(std::uint64_t offset, std::uint32_t samples, std::uint32_t description) {
    chunkOffsets_.push_back(offset);
    if (chunkRuns_.empty() || chunkRuns_.back().samplesPerChunk != samples ||
        chunkRuns_.back().description != description)
        chunkRuns_.push_back({static_cast<std::uint32_t>(chunkOffsets_.size()), samples, description});
}

void Mp4SampleTables::addSample(std::uint32_t duration, std::uint32_t size, bool sync, std::int32_t compositionOffset) {
    if (sampleCount_ == std::numeric_limits<std::uint32_t>::max()) throw FormatError("too many samples");
    ++sampleCount_;
    // Decode times stay below 2^63: at most 2^32 samples of at most 2^32 ticks after a 64-bit start that a
    // fragment gives, which is checked for when it is read.
    lastCompositionStart_ = static_cast<std::int64_t>(endDecodeTime_) + compositionOffset;
    noteCompositionEnd(lastCompositionStart_ + duration);
    if (!timeToSample_.empty() && timeToSample_.back().value == duration)
        ++timeToSample_.back().count;
    else
        timeToSample_.push_back({1, duration});
    lastDuration_ = duration;
    endDecodeTime_ += duration;

    // Negative offsets are kept as their two's-complement bits, which ctts version 1 reads as
    // signed.
    const auto offsetBits = static_cast<std::uint32_t>(compositionOffset);
    if (!compositionOffsets_.empty() && compositionOffsets_.back().value == offsetBits)
        ++compositionOffsets_.back().count;
    else
        compositionOffsets_.push_back({1, offsetBits});
    anyCompositionOffset_ = anyCompositionOffset_ || compositionOffset != 0;
    negativeCompositionOffset_ = negativeCompositionOffset_ || compositionOffset < 0;

    // Sync sample numbers are 1-based, as stss counts them.
    if (sync) syncSamples_.push_back(sampleCount_);
    sizes_.push_back(size);
}

void Mp4SampleTables::write(BoxWriter& writer) const {
    std::size_t box = writer.beginFull(fourcc("stts"), 0, 0);
    writer.u32(static_cast<std::uint32_t>(timeToSample_.size()));
    for (const TimeEntry& entry : timeToSample_) {
        writer.u32(entry.count);
        writer.u32(entry.value);
    }
    writer.end(box);

    if (anyCompositionOffset_) {
        box = writer.beginFull(fourcc("ctts"), negativeCompositionOffset_ ? 1 : 0, 0);
        writer.u32(static_cast<std::uint32_t>(compositionOffsets_.size()));
        for (const TimeEntry& entry : compositionOffsets_) {
            writer.u32(entry.count);
            writer.u32(entry.value);
        }
        writer.end(box);
    }

    // Without an stss every sample is a sync sample.
    if (syncSamples_.size() != sampleCount_) {
        box = writer.beginFull(fourcc("stss"), 0, 0);
        writer.u32(static_cast<std::uint32_t>(syncSamples_.size()));
        for (const std::uint32_t sample : syncSamples_) writer.u32(sample);
        writer.end(box);
    }

    box = writer.beginFull(fourcc("stsz"), 0, 0);
    // A size shared by all samples is written as the stsz default with no list; with no samples
    // the default is 0.
    const bool sameSize =
        !sizes_.empty() && std::all_of(sizes_.begin(), sizes_.end(), [&](std::uint32_t s) { return s == sizes_[0]; });
    writer.u32(sameSize ? sizes_[0] : 0);
    writer.u32(sampleCount_);
    if (!sameSize)
        for (const std::uint32_t size : sizes_) writer.u32(size);
    writer.end(box);

    box = writer.beginFull(fourcc("stsc"), 0, 0);
    writer.u32(static_cast<std::uint32_t>(chunkRuns_.size()));
    for (const ChunkRun& run : chunkRuns_) {
        writer.u32(run.firstChunk);
        writer.u32(run.samplesPerChunk);
        writer.u32(run.description);
    }
    writer.end(box);

    // co64 is used only when some chunk starts beyond 4 GiB; otherwise the table is the 32-bit
    // stco.
    const bool wide = std::any_of(chunkOffsets_.begin(), chunkOffsets_.end(),
                                  [](std::uint64_t o) { return o > std::numeric_limits<std::uint32_t>::max(); });
    box = writer.beginFull(fourcc(wide ? "co64" : "stco"), 0, 0);
    writer.u32(static_cast<std::uint32_t>(chunkOffsets_.size()));
    for (const std::uint64_t offset : chunkOffsets_) {
        if (wide)
            writer.u64(offset);
        else
            writer.u32(static_cast<std::uint32_t>(offset));
    }
    writer.end(box);
}

} // namespace mp4
