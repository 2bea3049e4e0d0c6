#include "core/Mp4Finisher.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/Mp4Boxes.h"
#include "core/Mp4FragmentedMovie.h"

namespace {

using mp4::FormatError;
using mp4::fourcc;

// A moov or moof larger than this is damage, not a movie of ours (ten minutes index in about 100 KB).
constexpr std::uint64_t maxIndexBoxSize = std::uint64_t{64} << 20;

// Three days of recording in fragments of half a second: the bound on what the walk keeps in memory per box.
constexpr std::size_t maxFragments = std::size_t{1} << 19;

// Reads the file through a small window, so that a moof and the header of the mdat after it come in one read.
class FileWindow {
public:
    explicit FileWindow(Mp4File& file) : file_(file), size_(file.size()) {}

    std::uint64_t size() const { return size_; }

    // `count` bytes at `offset` (the caller keeps within the file); valid until the next call.
    std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) {
        if (offset < start_ || offset + count > start_ + bytes_.size()) {
            const std::uint64_t wanted = std::max<std::uint64_t>(count, 4096);
            bytes_.resize(static_cast<std::size_t>(std::min(wanted, size_ - offset)));
            file_.read(offset, bytes_);
            start_ = offset;
        }
        return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(offset - start_), count);
    }

private:
    Mp4File& file_;
    std::uint64_t size_;
    std::uint64_t start_ = 0;
    std::vector<std::uint8_t> bytes_;
};

struct Layout {
    std::optional<mp4::Mp4FragmentedMovie> movie;
    std::uint64_t moovOffset = 0;
    std::uint64_t moovSize = 0;
    bool moovLargeSize = false;
    std::vector<mp4::Fragment> fragments;
    std::vector<std::uint64_t> fragmentBoxes; // offsets of the other boxes about fragments (mfra, sidx, ...)
    std::uint64_t completeEnd = 0;            // where the incomplete tail starts (the file's size when there is none)
};

bool printable(mp4::FourCC type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const auto c = (type >> shift) & 0xff;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// The boxes a recording that was cut short can end in the middle of; anything else running past the end of
// the file is damage, and cutting there could throw good data away.
bool mayEndCutShort(mp4::FourCC type) {
    static constexpr mp4::FourCC types[] = {fourcc("moof"), fourcc("mdat"), fourcc("mfra"),
                                            fourcc("free"), fourcc("skip"), fourcc("styp"),
                                            fourcc("sidx"), fourcc("prft"), fourcc("emsg")};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Boxes that index or annotate fragments: without the fragments they would mislead a reader.
bool aboutFragments(mp4::FourCC type) {
    static constexpr mp4::FourCC types[] = {fourcc("mfra"), fourcc("sidx"), fourcc("ssix"),
                                            fourcc("styp"), fourcc("prft"), fourcc("emsg")};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Walks the top-level boxes and reads the moov and every moof. A box of a kind a recording ends with that runs
// past the end of the file, or a header that is only zeros (what a power cut can leave of the last blocks),
// starts the incomplete tail; any other box that does not fit, or has no readable type, is damage.
Layout readLayout(Mp4File& file) {
    FileWindow window(file);
    Layout layout;
    std::uint64_t samples = 0;
    std::uint64_t position = 0;
    while (position < window.size()) {
        const std::uint64_t left = window.size() - position;
        if (left < 8) break;
        const auto head = window.at(position, static_cast<std::size_t>(std::min<std::uint64_t>(left, 16)));
        if (std::all_of(head.begin(), head.begin() + 8, [](std::uint8_t b) { return b == 0; })) break;
        const auto type = static_cast<mp4::FourCC>((head[4] << 24) | (head[5] << 16) | (head[6] << 8) | head[7]);
        const auto damaged = [&] {
            return FormatError(position == 0 ? "it is not an MP4 movie"
                                             : "it is damaged at byte " + std::to_string(position));
        };
        if (!printable(type)) throw damaged();
        const bool wideSize = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 1;
        const bool sizeless = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0;
        // A box "to the end of the file" would swallow the index appended after it.
        if (sizeless) throw FormatError("its '" + mp4::typeName(type) + "' box has no size");
        if (wideSize && head.size() < 16) {
            if (!mayEndCutShort(type)) throw damaged();
            break;
        }
        const mp4::BoxHeader header = mp4::parseBoxHeader(head, left);
        if (header.size > left) {
            if (!mayEndCutShort(type)) throw damaged();
            break;
        }

        const auto payload = [&] {
            if (header.size > maxIndexBoxSize)
                throw FormatError("its '" + mp4::typeName(header.type) + "' box is too large");
            return window.at(position + header.headerSize, static_cast<std::size_t>(header.size - header.headerSize));
        };
        if (header.type == fourcc("moov")) {
            if (layout.movie) throw FormatError("it has two 'moov' boxes");
            if (!layout.fragments.empty()) throw FormatError("its fragments come before its 'moov'");
            layout.movie.emplace(payload());
            layout.moovOffset = position;
            layout.moovSize = header.size;
            layout.moovLargeSize = header.headerSize == 16;
        } else if (header.type == fourcc("moof")) {
            if (!layout.movie) throw FormatError("its fragments come before its 'moov'");
            if (layout.fragments.size() + layout.fragmentBoxes.size() >= maxFragments)
                throw FormatError("it has more fragments than a recording can");
            layout.fragments.push_back(layout.movie->readFragment(payload(), position, samples));
            samples += layout.fragments.back().sampleCount;
        } else if (aboutFragments(header.type)) {
            if (layout.fragments.size() + layout.fragmentBoxes.size() >= maxFragments)
                throw FormatError("it has more fragments than a recording can");
            layout.fragmentBoxes.push_back(position);
        }
        position += header.size;
    }
    layout.completeEnd = position;
    if (!layout.movie) throw FormatError("it is not an MP4 movie (it has no 'moov' box)");

    // A fragment is complete when its samples are: keep the longest run of fragments from the first whose
    // media data all lies before the next fragment kept out (or before the tail).
    std::uint64_t reach = 0;
    std::size_t kept = 0;
    for (std::size_t count = 1; count <= layout.fragments.size(); ++count) {
        reach = std::max(reach, layout.fragments[count - 1].dataEnd);
        const std::uint64_t end =
            count < layout.fragments.size() ? layout.fragments[count].moofOffset : layout.completeEnd;
        if (reach <= end) kept = count;
    }
    if (kept < layout.fragments.size()) layout.completeEnd = layout.fragments[kept].moofOffset;
    layout.fragments.resize(kept);
    std::erase_if(layout.fragmentBoxes, [&](std::uint64_t offset) { return offset >= layout.completeEnd; });
    if (layout.fragments.empty()) throw FormatError("it has no complete fragment");
    if (layout.moovOffset >= layout.completeEnd) throw FormatError("it has no complete 'moov' box");
    return layout;
}

void writeType(Mp4File& file, std::uint64_t boxOffset, const char (&type)[5]) {
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
                                            static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
    file.write(boxOffset + 4, bytes);
}

// Writes a box header in one write: 8 bytes, or 16 with a 64-bit size when it is needed or asked for.
void writeHeader(Mp4File& file, std::uint64_t boxOffset, mp4::FourCC type, std::uint64_t size, bool largeSize) {
    mp4::BoxWriter header;
    largeSize = largeSize || size > std::numeric_limits<std::uint32_t>::max();
    header.u32(largeSize ? 1 : static_cast<std::uint32_t>(size));
    header.u32(type);
    if (largeSize) header.u64(size);
    file.write(boxOffset, header.data());
}

} // namespace

std::optional<std::string> finishFragmentedMp4(Mp4File& file) {
    try {
        if (file.size() == 0) return "it is empty";
        Layout layout = readLayout(file);
        for (const mp4::Fragment& fragment : layout.fragments) layout.movie->add(fragment);
        if (layout.movie->sampleCount() == 0) return "it has no samples";
        const std::vector<std::uint8_t> moov = layout.movie->completeMoov();
        const std::uint64_t completeEnd = layout.completeEnd;

        // The order keeps a playable file on the disk whenever the work stops (a crash, a power cut); each
        // step is synced before the next one starts.
        // 1. The incomplete tail goes. A stop after it leaves the fragmented movie of its complete fragments,
        //    which is what any player made of the file before.
        if (completeEnd < file.size()) {
            file.truncate(completeEnd);
            file.sync();
        }
        // 2. The complete moov is appended. A stop after it leaves the fragmented movie with a second moov at
        //    the end, which readers skip (they take the first one) or read as the complete index it is.
        try {
            file.write(completeEnd, moov);
            file.sync();
        } catch (const std::system_error&) {
            // A full disk or a write error: back to the fragmented movie, which is still whole.
            try {
                file.truncate(completeEnd);
                file.sync();
            } catch (const std::system_error&) {
            }
            throw;
        }
        // 3. The switch, one header written in place (8 or 16 bytes in the file's first disk sector, where the
        //    first moov follows the ftyp; a sector is written whole): the first moov's header becomes that of a 'free' box reaching to the new moov, so the first moov and every fragment
        //    vanish at once behind it. A stop after it leaves an ordinary movie whose samples lie inside that
        //    free box (the chunk offsets point there; readers do not ask which box holds them).
        writeHeader(file, layout.moovOffset, mp4::fourcc("free"), completeEnd - layout.moovOffset, false);
        file.sync();
        // 4. Behind the big free box, each moof, mfra, sidx... becomes 'free'. A stop in it leaves the file of
        //    step 3.
        for (const mp4::Fragment& fragment : layout.fragments) writeType(file, fragment.moofOffset, "free");
        for (const std::uint64_t offset : layout.fragmentBoxes) writeType(file, offset, "free");
        file.sync();
        // 5. The big free box shrinks back to the first moov's own size, bringing the mdat boxes back into
        //    view: the file is an ordinary movie laid out the usual way, 'free' boxes where the fragmented
        //    index was. A stop before it leaves the file of step 3.
        writeHeader(file, layout.moovOffset, mp4::fourcc("free"), layout.moovSize, layout.moovLargeSize);
        file.sync();
        return std::nullopt;
    } catch (const FormatError& error) {
        return error.what();
    } catch (const std::system_error& error) {
        return error.code().message();
    }
}
