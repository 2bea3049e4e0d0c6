/*
 * Rebuilds an ordinary moov from a fragmented movie. The constructor copies the first moov and
 * reads each track's id, time scales, sample description count, edit list and trex defaults.
 * readFragment parses one moof into runs with absolute file offsets, applying the tfhd and trex
 * defaults and checking counts and ranges. add feeds those runs into each track's Mp4SampleTables
 * in file order, and completeMoov then rewrites the saved moov with new durations, edit lists and
 * sample tables, without mvex. readFragment changes no state, so a fragment can be checked before
 * it is added.
 */
#include "core/Mp4FragmentedMovie.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace mp4 {

namespace {

// More samples than any recording of ours reaches (three days at 30 frames a second), and few enough that the
// tables stay a bounded size whatever a damaged file claims.
constexpr std::uint64_t maxSamples = std::uint64_t{1} << 23;

// Far beyond any real time (a million years at 90 kHz), and low enough that no sum of times overflows.
constexpr std::uint64_t maxDecodeTime = std::uint64_t{1} << 62;

// Bit of the sample flags that marks a sample as not a sync sample; add passes a sample as sync
// only when this bit is clear.
constexpr std::uint32_t nonSyncSample = 0x10000;

// tfhd flags
constexpr std::uint32_t baseDataOffsetPresent = 0x1;
constexpr std::uint32_t descriptionIndexPresent = 0x2;
constexpr std::uint32_t defaultDurationPresent = 0x8;
constexpr std::uint32_t defaultSizePresent = 0x10;
constexpr std::uint32_t defaultFlagsPresent = 0x20;
// A traf with this flag must hold no trun; readFragment rejects one that does.
constexpr std::uint32_t durationIsEmpty = 0x10000;
// A traf without an explicit base offset then takes its moof's start as its data base, rather than
// the end of the previous traf's data.
constexpr std::uint32_t defaultBaseIsMoof = 0x20000;

// trun flags
constexpr std::uint32_t dataOffsetPresent = 0x1;
constexpr std::uint32_t firstFlagsPresent = 0x4;
// The four fields a trun may give for each sample, 4 bytes each; readFragment counts the set bits
// to size one entry.
constexpr std::uint32_t durationPresent = 0x100;
constexpr std::uint32_t sizePresent = 0x200;
constexpr std::uint32_t flagsPresent = 0x400;
constexpr std::uint32_t compositionOffsetPresent = 0x800;

// Reads the version byte and consumes the 24 flag bits, leaving the reader at the first field of a
// full box.
std::uint8_t fullBoxVersion(ByteReader& reader) {
    const std::uint8_t version = reader.u8();
    reader.u24();
    return version;
}

// Returns the child findChild gives, or throws a FormatError naming the type and its parent, such
// as "no 'tkhd' in 'trak'".
const Box& requireChild(const std::vector<Box>& boxes, FourCC type, const char* where) {
    const Box* box = findChild(boxes, type);
    if (!box) throw FormatError(std::string("no '") + typeName(type) + "' in '" + where + "'");
    return *box;
}

// `value` in units of `from` per second expressed in units of `to`, rounded, saturating.
std::uint64_t rescale(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
    // The product is formed in 128 bits so that value times `to` cannot overflow; adding half of
    // `from` rounds halves up, so 3 ticks at 2 per second become (3 + 1) / 2 = 2 at 1 per second.
    // `from` is never 0 here, because the constructor rejects zero time scales.
    __extension__ using Wide = unsigned __int128;
    const Wide scaled = (Wide{value} * to + from / 2) / from;
    return scaled > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(scaled);
}

// Writes a copy of mvhd, tkhd or mdhd with a new duration: version 0 stays when every time fits 32 bits,
// version 1 otherwise. `fieldsBeforeDuration` counts the 32-bit fields between the modification time and the
// duration (timescale; or track id and a reserved word).
void writeHeaderWithDuration(BoxWriter& writer, const Box& box, int fieldsBeforeDuration, std::uint64_t duration) {
    ByteReader reader(box.payload);
    const std::uint8_t version = reader.u8();
    const std::uint32_t flags = reader.u24();
    // Only versions 0 and 1 have a known layout; any other version stops the rewrite.
    if (version > 1) throw FormatError("unknown version of '" + typeName(box.type) + "'");
    const std::uint64_t created = version == 1 ? reader.u64() : reader.u32();
    const std::uint64_t modified = version == 1 ? reader.u64() : reader.u32();
    // Room for at most two fields: mvhd and mdhd pass 1 (the timescale), tkhd passes 2.
    std::uint32_t fields[2] = {};
    for (int i = 0; i < fieldsBeforeDuration; ++i) fields[i] = reader.u32();
    // Skips the old duration; everything after it is copied unchanged as `rest`.
    reader.skip(version == 1 ? 8 : 4);
    const auto rest = reader.take(reader.remaining());

    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    // Version 1 is kept once present, and it is chosen when a time needs 64 bits; a duration of
    // exactly 2^32−1 also takes version 1.
    const bool wide = version == 1 || created > max32 || modified > max32 || duration >= max32;
    // The returned position is passed to end once the payload is written.
    const std::size_t start = writer.beginFull(box.type, wide ? 1 : 0, flags);
    if (wide) {
        writer.u64(created);
        writer.u64(modified);
    } else {
        writer.u32(static_cast<std::uint32_t>(created));
        writer.u32(static_cast<std::uint32_t>(modified));
    }
    for (int i = 0; i < fieldsBeforeDuration; ++i) writer.u32(fields[i]);
    if (wide)
        writer.u64(duration);
    else
        writer.u32(static_cast<std::uint32_t>(duration));
    writer.bytes(rest);
    writer.end(start);
}

// The 32-bit field that follows creation and modification times (the timescale of mvhd and mdhd, the track id
// of tkhd).
std::uint32_t fieldAfterTimes(const Box& box) {
    ByteReader reader(box.payload);
    // Skips two 64-bit times in version 1, or two 32-bit times in version 0.
    reader.skip(fullBoxVersion(reader) == 1 ? 16 : 8);
    return reader.u32();
}

std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
    // Throws rather than wrapping, so an offset sum or duration sum near 2^64 rejects the file
    // instead of indexing it wrongly.
    if (a > std::numeric_limits<std::uint64_t>::max() - b) throw FormatError("a sample lies beyond any file");
    return a + b;
}

} // namespace

FragmentSample FragmentRun::sample(std::uint32_t index) const {
    // A run with per-sample fields already applied firstFlags while it was read; a run of common
    // samples applies it here, to sample 0 only.
    if (!samples.empty()) return samples[index];
    FragmentSample s = common;
    if (index == 0 && firstFlags) s.flags = *firstFlags;
    return s;
}

// completeMoov parses this object's own copy again, so the caller's buffer is not used after
// construction.
Mp4FragmentedMovie::Mp4FragmentedMovie(std::span<const std::uint8_t> moovPayload)
    : moov_(moovPayload.begin(), moovPayload.end()) {
    const auto boxes = childBoxes(moov_);
    movieTimeScale_ = fieldAfterTimes(requireChild(boxes, fourcc("mvhd"), "moov"));
    // Every rescale divides by the movie time scale, so zero is refused here.
    if (movieTimeScale_ == 0) throw FormatError("the movie's time scale is 0");
    const Box* mvex = findChild(boxes, fourcc("mvex"));
    // Without mvex the file announces no fragments, and there is nothing to finish.
    if (!mvex) throw FormatError("it is an ordinary movie already (it announces no fragments)");

    // Tracks are pushed in the order their trak boxes appear; completeMoov pairs them with the
    // trak boxes again by that order.
    for (const Box& trak : boxes) {
        if (trak.type != fourcc("trak")) continue;
        Track track;
        const auto trakBoxes = childBoxes(trak.payload);
        track.id = fieldAfterTimes(requireChild(trakBoxes, fourcc("tkhd"), "trak"));
        const auto mdia = childBoxes(requireChild(trakBoxes, fourcc("mdia"), "trak").payload);
        track.timeScale = fieldAfterTimes(requireChild(mdia, fourcc("mdhd"), "mdia"));
        if (track.timeScale == 0) throw FormatError("a track's time scale is 0");
        const auto minf = childBoxes(requireChild(mdia, fourcc("minf"), "mdia").payload);
        const auto stbl = childBoxes(requireChild(minf, fourcc("stbl"), "minf").payload);
        ByteReader stsd(requireChild(stbl, fourcc("stsd"), "stbl").payload);
        fullBoxVersion(stsd);
        // The stsd entry count; readFragment accepts sample description indexes from 1 up to this
        // count.
        track.descriptions = stsd.u32();
        // The sample count sits 8 bytes into the payload of both stsz and stz2; a nonzero count
        // means this moov already indexes samples.
        for (const FourCC sizes : {fourcc("stsz"), fourcc("stz2")}) {
            if (const Box* box = findChild(stbl, sizes)) {
                ByteReader reader(box->payload);
                reader.skip(8);
                if (reader.u32() != 0) throw FormatError("its first moov already holds samples");
            }
        }
        if (const Box* edts = findChild(trakBoxes, fourcc("edts"))) {
            const auto edtsBoxes = childBoxes(edts->payload);
            if (const Box* elst = findChild(edtsBoxes, fourcc("elst"))) {
                ByteReader reader(elst->payload);
                const std::uint8_t version = fullBoxVersion(reader);
                const std::uint32_t count = reader.u32();
                // Each edit takes at least 12 bytes, so a damaged count cannot exceed what the box
                // could hold at that size before any edit is read.
                if (count > reader.remaining() / 12) throw FormatError("the edit list holds fewer edits than it says");
                std::vector<Edit> edits;
                for (std::uint32_t i = 0; i < count; ++i) {
                    Edit edit;
                    edit.duration = version == 1 ? reader.u64() : reader.u32();
                    // Version 0 media times are signed 32-bit values, so sign extension keeps -1,
                    // the empty edit, as -1.
                    edit.mediaTime = version == 1 ? static_cast<std::int64_t>(reader.u64())
                                                  : static_cast<std::int32_t>(reader.u32());
                    edit.rate = reader.u32();
                    edits.push_back(edit);
                }
                track.edits = std::move(edits);
            }
        }
        // The trex with this track's id gives its defaults; without one they stay zero with
        // description 1, and if several match, the last one wins.
        for (const Box& trex : childBoxes(mvex->payload)) {
            if (trex.type != fourcc("trex")) continue;
            ByteReader reader(trex.payload);
            fullBoxVersion(reader);
            if (reader.u32() != track.id) continue;
            track.defaultDescription = reader.u32();
            track.defaults.duration = reader.u32();
            track.defaults.size = reader.u32();
            track.defaults.flags = reader.u32();
        }
        tracks_.push_back(std::move(track));
    }
    if (tracks_.empty()) throw FormatError("the movie has no tracks");
}

Fragment Mp4FragmentedMovie::readFragment(std::span<const std::uint8_t> moofPayload, std::uint64_t moofOffset,
                                          std::uint64_t samplesBefore) const {
    Fragment fragment;
    fragment.moofOffset = moofOffset;
    // dataEnd starts at the moof and only grows, up to the farthest end of any run.
    fragment.dataEnd = moofOffset;
    // The end of the previous traf's data: the default base for a traf that is not first and has
    // neither an explicit base nor default-base-is-moof.
    std::uint64_t previousTrafEnd = moofOffset;
    for (const Box& traf : childBoxes(moofPayload)) {
        if (traf.type != fourcc("traf")) continue;
        const auto boxes = childBoxes(traf.payload);
        ByteReader tfhd(requireChild(boxes, fourcc("tfhd"), "traf").payload);
        // The first word holds the version in its top byte; only the 24 flag bits are kept.
        const std::uint32_t tfhdFlags = tfhd.u32() & 0xffffff;
        const std::uint32_t trackId = tfhd.u32();
        const auto track =
            std::find_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.id == trackId; });
        if (track == tracks_.end()) throw FormatError("a fragment belongs to a track the movie does not have");

        TrackFragment trackFragment;
        trackFragment.track = static_cast<std::uint32_t>(track - tracks_.begin());
        // The base is chosen in this order: an explicit base offset; else the moof's start, for
        // default-base-is-moof or the first traf; else where the previous traf's data ended.
        std::uint64_t base = previousTrafEnd;
        if (tfhdFlags & baseDataOffsetPresent)
            base = tfhd.u64();
        else if ((tfhdFlags & defaultBaseIsMoof) || fragment.trackFragments.empty())
            base = moofOffset;
        // The optional tfhd fields follow in the order their flags are tested here, so these reads
        // must stay in this order; each field present overrides the trex default.
        std::uint32_t description = track->defaultDescription;
        FragmentSample defaults = track->defaults;
        if (tfhdFlags & descriptionIndexPresent) description = tfhd.u32();
        if (tfhdFlags & defaultDurationPresent) defaults.duration = tfhd.u32();
        if (tfhdFlags & defaultSizePresent) defaults.size = tfhd.u32();
        if (tfhdFlags & defaultFlagsPresent) defaults.flags = tfhd.u32();
        // Description indexes are 1-based into the stsd entries.
        if (description == 0 || description > track->descriptions)
            throw FormatError("a fragment names a sample description the track does not have");

        if (const Box* tfdt = findChild(boxes, fourcc("tfdt"))) {
            ByteReader reader(tfdt->payload);
            trackFragment.decodeTime = fullBoxVersion(reader) == 1 ? reader.u64() : reader.u32();
            // Capping at 2^62 keeps every later sum of decode times and durations within 64 bits.
            if (*trackFragment.decodeTime > maxDecodeTime)
                throw FormatError("a fragment's decode time is out of range");
        }

        // A trun without a data offset starts where the previous run of this traf ended, or at the
        // base for the first run.
        std::uint64_t runEnd = base;
        for (const Box& trun : boxes) {
            if (trun.type != fourcc("trun")) continue;
            if (tfhdFlags & durationIsEmpty) throw FormatError("an empty fragment lists samples");
            ByteReader reader(trun.payload);
            const std::uint8_t version = reader.u8();
            const std::uint32_t flags = reader.u24();
            FragmentRun run;
            run.description = description;
            run.common = defaults;
            run.count = reader.u32();
            const bool hasOffset = flags & dataOffsetPresent;
            // The data offset is signed and counted from the base.
            const auto dataOffset = hasOffset ? static_cast<std::int32_t>(reader.u32()) : 0;
            if (flags & firstFlagsPresent) run.firstFlags = reader.u32();

            const std::uint32_t perSample = durationPresent | sizePresent | flagsPresent | compositionOffsetPresent;
            // Four bytes for each per-sample field present; flags 0x301, for example, give
            // duration and size, so 8 bytes a sample.
            const auto fieldBytes = static_cast<std::size_t>(4 * std::popcount(flags & perSample));
            // The bound counts the samples of earlier fragments, those of this fragment so far and
            // this run, so the tables stay a bounded size.
            if (fragment.sampleCount + samplesBefore + run.count > maxSamples)
                throw FormatError("the movie has more samples than a recording can");
            // Without per-sample fields the run keeps no list: every sample is `common`, and
            // sample resolves it on demand.
            if (fieldBytes != 0) {
                // Dividing instead of multiplying keeps the check free of overflow and rejects a
                // count the box cannot hold.
                if (run.count > reader.remaining() / fieldBytes)
                    throw FormatError("a run lists more samples than it holds");
                run.samples.reserve(run.count);
                for (std::uint32_t i = 0; i < run.count; ++i) {
                    FragmentSample s = defaults;
                    // The first-sample flags are applied before the per-sample fields, so a flags
                    // field given for sample 0 overrides them.
                    if (i == 0 && run.firstFlags) s.flags = *run.firstFlags;
                    if (flags & durationPresent) s.duration = reader.u32();
                    if (flags & sizePresent) s.size = reader.u32();
                    if (flags & flagsPresent) s.flags = reader.u32();
                    if (flags & compositionOffsetPresent) {
                        const std::uint32_t bits = reader.u32();
                        // Version 0 offsets are unsigned, and one above the int32 range cannot be
                        // stored; version 1 reads the same bits as signed.
                        if (version == 0 && bits > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                            throw FormatError("a composition offset is out of range");
                        s.compositionOffset = static_cast<std::int32_t>(bits);
                    }
                    run.samples.push_back(s);
                }
            }

            if (hasOffset) {
                // Negating in 64 bits handles the int32 minimum. Base 1000 with offset -200 gives
                // 800, while base 100 with offset -200 throws.
                if (dataOffset < 0 && base < static_cast<std::uint64_t>(-static_cast<std::int64_t>(dataOffset)))
                    throw FormatError("a run's data starts before the file does");
                run.offset = dataOffset < 0 ? base - static_cast<std::uint64_t>(-static_cast<std::int64_t>(dataOffset))
                                            : checkedAdd(base, static_cast<std::uint64_t>(dataOffset));
            } else {
                run.offset = runEnd;
            }
            std::uint64_t bytes = 0;
            // Neither sum can overflow: a count times a 32-bit size fits 64 bits, and at most 2^23
            // listed sizes below 2^32 stay below 2^55.
            if (run.samples.empty())
                bytes = std::uint64_t{run.count} * run.common.size;
            else
                for (const FragmentSample& s : run.samples) bytes += s.size;
            // runEnd is also the start of the next run in this traf that has no data offset.
            runEnd = checkedAdd(run.offset, bytes);
            fragment.dataEnd = std::max(fragment.dataEnd, runEnd);
            fragment.sampleCount += run.count;
            // A run of zero samples adds no chunk, though its offset still sets where the next run
            // starts.
            if (run.count != 0) trackFragment.runs.push_back(std::move(run));
        }
        // A traf without runs passes its own base on as the next traf's default base.
        previousTrafEnd = runEnd;
        fragment.trackFragments.push_back(std::move(trackFragment));
    }
    return fragment;
}

void Mp4FragmentedMovie::add(const Fragment& fragment) {
    for (const TrackFragment& trackFragment : fragment.trackFragments) {
        Mp4SampleTables& tables = tracks_[trackFragment.track].tables;
        // The fragment's decode time is applied before its runs, so the previous fragment's last
        // sample is stretched or shrunk to meet it; each run then becomes one chunk.
        if (trackFragment.decodeTime) tables.decodeTimeIs(*trackFragment.decodeTime);
        for (const FragmentRun& run : trackFragment.runs) {
            tables.addChunk(run.offset, run.count, run.description);
            for (std::uint32_t i = 0; i < run.count; ++i) {
                const FragmentSample s = run.sample(i);
                // A sample is a sync sample when its non-sync bit is clear.
                tables.addSample(s.duration, s.size, (s.flags & nonSyncSample) == 0, s.compositionOffset);
            }
        }
    }
}

std::uint64_t Mp4FragmentedMovie::sampleCount() const {
    std::uint64_t count = 0;
    for (const Track& track : tracks_) count += track.tables.sampleCount();
    return count;
}

Mp4FragmentedMovie::Plan Mp4FragmentedMovie::planOf(const Track& track) const {
    Plan plan;
    const std::uint64_t start = track.tables.firstDecodeTime();
    const std::uint64_t media = track.tables.duration();
    // Without an edit list and with the first sample at 0, the track gets no edit list and lasts
    // its media duration in movie time. Otherwise, for example, a 90 kHz track in a 1000-unit
    // movie with first decode time 45000 and media duration 900000 gets an empty edit of 500 and a
    // playing edit of 10000, 10500 in all.
    if (!track.edits) {
        if (start == 0) {
            plan.trackDuration = rescale(media, track.timeScale, movieTimeScale_);
            return plan;
        }
        // The first fragment starts later than 0: an empty edit keeps the samples at their times.
        plan.edits = std::vector<Edit>{{rescale(start, track.timeScale, movieTimeScale_), -1, 0x10000},
                                       {rescale(media, track.timeScale, movieTimeScale_), 0, 0x10000}};
    } else {
        // The media times of the edits counted from the first sample, which now starts at 0; a single playing
        // edit lasts to the end of the last frame shown (a fragmented movie could not know it when it was written).
        plan.edits = *track.edits;
        // Empty edits (any negative media time) are kept as they are and are not counted.
        const auto playing =
            std::count_if(plan.edits->begin(), plan.edits->end(), [](const Edit& e) { return e.mediaTime >= 0; });
        for (Edit& edit : *plan.edits) {
            if (edit.mediaTime < 0) continue;
            const auto mediaTime = static_cast<std::uint64_t>(edit.mediaTime);
            // A media time before the first sample clamps to 0: with a start of 1000, a media time
            // of 3000 becomes 2000, and 500 becomes 0.
            edit.mediaTime = static_cast<std::int64_t>(mediaTime > start ? mediaTime - start : 0);
            if (playing == 1) {
                const auto from = static_cast<std::uint64_t>(edit.mediaTime);
                const std::uint64_t shown = track.tables.presentationEnd();
                // Rescaled from the track's time scale to the movie's, like every other edit
                // duration.
                edit.duration = rescale(shown > from ? shown - from : 0, track.timeScale, movieTimeScale_);
            }
        }
    }
    // The track's duration is the sum of its edits; an overflow throws.
    for (const Edit& edit : *plan.edits) plan.trackDuration = checkedAdd(plan.trackDuration, edit.duration);
    return plan;
}

std::vector<std::uint8_t> Mp4FragmentedMovie::completeMoov() const {
    std::vector<Plan> plans;
    std::uint64_t movieDuration = 0;
    for (const Track& track : tracks_) {
        // Every plan is computed first, because mvhd, which is written first, needs the longest
        // track's duration.
        plans.push_back(planOf(track));
        movieDuration = std::max(movieDuration, plans.back().trackDuration);
    }

    BoxWriter writer;
    const std::size_t moov = writer.begin(fourcc("moov"));
    std::size_t trackIndex = 0;
    // Children keep their order. mvex is dropped because the new movie has no fragments, and trak
    // boxes are paired with tracks_ by position.
    for (const Box& box : childBoxes(moov_)) {
        if (box.type == fourcc("mvhd")) {
            writeHeaderWithDuration(writer, box, 1, movieDuration);
        } else if (box.type == fourcc("trak")) {
            writeTrak(writer, box, tracks_[trackIndex], plans[trackIndex]);
            ++trackIndex;
        } else if (box.type != fourcc("mvex")) {
            writer.copy(box);
        }
    }
    writer.end(moov);
    return std::move(writer.data());
}

void Mp4FragmentedMovie::writeTrak(BoxWriter& writer, const Box& trak, const Track& track, const Plan& plan) const {
    const auto writeEdits = [&] {
        const std::size_t edts = writer.begin(fourcc("edts"));
        // Version 1 is used when any duration exceeds 32 bits or any media time exceeds the int32
        // range; an empty edit's -1 becomes all ones in either width.
        const bool wide = std::any_of(plan.edits->begin(), plan.edits->end(), [](const Edit& e) {
            return e.duration > std::numeric_limits<std::uint32_t>::max() ||
                   e.mediaTime > std::numeric_limits<std::int32_t>::max();
        });
        const std::size_t elst = writer.beginFull(fourcc("elst"), wide ? 1 : 0, 0);
        writer.u32(static_cast<std::uint32_t>(plan.edits->size()));
        for (const Edit& edit : *plan.edits) {
            if (wide) {
                writer.u64(edit.duration);
                writer.u64(static_cast<std::uint64_t>(edit.mediaTime));
            } else {
                writer.u32(static_cast<std::uint32_t>(edit.duration));
                writer.u32(static_cast<std::uint32_t>(edit.mediaTime));
            }
            writer.u32(edit.rate);
        }
        writer.end(elst);
        writer.end(edts);
    };

    const std::size_t start = writer.begin(fourcc("trak"));
    const auto boxes = childBoxes(trak.payload);
    // The new edts takes the old one's place when there was one, otherwise it goes right after
    // tkhd; an old edts is dropped when the plan has no edits.
    const bool hadEdits = findChild(boxes, fourcc("edts")) != nullptr;
    for (const Box& box : boxes) {
        if (box.type == fourcc("tkhd")) {
            // tkhd has a track id and a reserved word before its duration, which is in movie time;
            // mdhd below takes the media duration in the track's own time scale.
            writeHeaderWithDuration(writer, box, 2, plan.trackDuration);
            if (plan.edits && !hadEdits) writeEdits();
        } else if (box.type == fourcc("edts")) {
            if (plan.edits) writeEdits();
        } else if (box.type == fourcc("mdia")) {
            const std::size_t mdia = writer.begin(fourcc("mdia"));
            for (const Box& child : childBoxes(box.payload)) {
                if (child.type == fourcc("mdhd"))
                    writeHeaderWithDuration(writer, child, 1, track.tables.duration());
                else if (child.type == fourcc("minf"))
                    writeMinf(writer, child, track);
                else
                    writer.copy(child);
            }
            writer.end(mdia);
        } else {
            writer.copy(box);
        }
    }
    writer.end(start);
}

void Mp4FragmentedMovie::writeMinf(BoxWriter& writer, const Box& minf, const Track& track) const {
    // Tables that describe samples one by one are written anew or dropped (they described none).
    static constexpr FourCC perSample[] = {
        fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsz"), fourcc("stz2"), fourcc("stsc"),
        fourcc("stco"), fourcc("co64"), fourcc("sdtp"), fourcc("sbgp"), fourcc("stps"), fourcc("cslg"),
        fourcc("subs"), fourcc("saiz"), fourcc("saio"), fourcc("padb"), fourcc("stdp"), fourcc("stsh")};
    const std::size_t start = writer.begin(fourcc("minf"));
    for (const Box& box : childBoxes(minf.payload)) {
        if (box.type != fourcc("stbl")) {
            writer.copy(box);
            continue;
        }
        const std::size_t stbl = writer.begin(fourcc("stbl"));
        const auto children = childBoxes(box.payload);
        // stsd is copied first and must exist; the new tables follow it, then the stbl children
        // that describe no single sample.
        writer.copy(requireChild(children, fourcc("stsd"), "stbl"));
        track.tables.write(writer);
        for (const Box& child : children) {
            if (child.type != fourcc("stsd") &&
                std::find(std::begin(perSample), std::end(perSample), child.type) == std::end(perSample))
                writer.copy(child);
        }
        writer.end(stbl);
    }
    writer.end(start);
}

} // namespace mp4
