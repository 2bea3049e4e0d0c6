#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

/// Random access to the movie file being finished. Every call either does all it says or throws
/// std::system_error (carrying the system's reason). The program's implementation is a file descriptor
/// (platform/Mp4FileFinisher.h); `sync` is what makes the order of the steps below hold across a power cut.
class Mp4File {
public:
    virtual ~Mp4File() = default;
    virtual std::uint64_t size() = 0;
    /// Reads exactly `bytes.size()` bytes at `offset` (all within size()).
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
    virtual void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual void truncate(std::uint64_t size) = 0;
    /// Returns once everything written so far is on the disk.
    virtual void sync() = 0;
};

/// Turns a fragmented MP4 movie (a first moov that announces fragments, then moof + mdat pairs, maybe an mfra)
/// into an ordinary one in place, without moving the media data: a complete moov indexing every sample is
/// appended, and the first moov, every moof and the boxes about fragments (mfra, sidx) become 'free' boxes. A tail cut short (the writer was
/// killed, the disk filled) is dropped first: the movie keeps its complete fragments. The file plays at every
/// step, whenever the work stops.
///
/// Returns nullopt when the movie is finished, otherwise why not as a lower-case clause ("it is not an MP4
/// movie", "No space left on device"). A file that is not a fragmented MP4 (an ordinary one, anything else,
/// empty, damaged before its last fragment) is left exactly as it was; after a write error the file is the
/// playable fragmented movie of its complete fragments.
///
/// Reads a few kilobytes per fragment and writes the index (about 100 KB for ten minutes at 30 frames a
/// second); blocking file work, so not on the UI thread.
std::optional<std::string> finishFragmentedMp4(Mp4File& file);
