#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/Mp4Boxes.h"
#include "core/Mp4SampleTables.h"

namespace mp4 {

/// One sample as a track fragment run gives it.
struct FragmentSample {
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    std::int32_t compositionOffset = 0;
};

/// Samples stored back to back from `offset` in the file.
struct FragmentRun {
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
    std::uint32_t description = 1;
    /// Each sample when the run lists any per-sample field; empty when every sample is `common`
    /// (then `firstFlags`, if present, applies to the first one).
    std::vector<FragmentSample> samples;
    FragmentSample common;
    std::optional<std::uint32_t> firstFlags;

    FragmentSample sample(std::uint32_t index) const;
};

struct TrackFragment {
    std::uint32_t track = 0; // index into the movie's tracks
    std::optional<std::uint64_t> decodeTime;
    std::vector<FragmentRun> runs;
};

/// A movie fragment (moof) read and checked: what it adds, and how far into the file its samples reach.
struct Fragment {
    std::uint64_t moofOffset = 0;
    std::uint64_t dataEnd = 0;
    std::uint64_t sampleCount = 0;
    std::vector<TrackFragment> trackFragments;
};

/// A fragmented movie being turned into an ordinary one: the initial moov (with mvex) read once, then each
/// fragment added in file order, then a complete moov written with every sample in its tables.
class Mp4FragmentedMovie {
public:
    /// Reads the initial moov's payload. Throws FormatError for a moov that announces no fragments (no mvex),
    /// that already indexes samples, or that does not parse.
    explicit Mp4FragmentedMovie(std::span<const std::uint8_t> moovPayload);

    /// Reads the payload of the moof that starts at `moofOffset` in the file. `samplesBefore` (the samples of
    /// the fragments read so far) bounds the total. Throws FormatError when the fragment does not parse.
    Fragment readFragment(std::span<const std::uint8_t> moofPayload, std::uint64_t moofOffset,
                          std::uint64_t samplesBefore) const;

    /// Adds a fragment's samples, in file order.
    void add(const Fragment& fragment);

    std::uint64_t sampleCount() const;

    /// The whole moov box (header included) for an ordinary movie of the samples added.
    std::vector<std::uint8_t> completeMoov() const;

private:
    struct Edit {
        std::uint64_t duration = 0; // movie time scale
        std::int64_t mediaTime = 0; // -1: an empty edit
        std::uint32_t rate = 0x10000;
    };
    struct Track {
        std::uint32_t id = 0;
        std::uint32_t timeScale = 0;
        std::uint32_t descriptions = 0;
        FragmentSample defaults;
        std::uint32_t defaultDescription = 1;
        std::optional<std::vector<Edit>> edits;
        Mp4SampleTables tables;
    };
    struct Plan {
        std::uint64_t trackDuration = 0; // movie time scale
        std::optional<std::vector<Edit>> edits;
    };

    Plan planOf(const Track& track) const;
    void writeTrak(BoxWriter& writer, const Box& trak, const Track& track, const Plan& plan) const;
    void writeMinf(BoxWriter& writer, const Box& minf, const Track& track) const;

    std::vector<std::uint8_t> moov_;
    std::uint32_t movieTimeScale_ = 0;
    std::vector<Track> tracks_;
};

} // namespace mp4
