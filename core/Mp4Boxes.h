#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Reading and writing ISO base media ("MP4") boxes held in memory. Every read is bounds-checked: the bytes
// come from files, so a size field never decides an allocation or a read past what is there.
namespace mp4 {

/// The file's bytes do not describe what they should; the text says what and where.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using FourCC = std::uint32_t;

constexpr FourCC fourcc(const char (&name)[5]) {
    return (static_cast<FourCC>(static_cast<unsigned char>(name[0])) << 24) |
           (static_cast<FourCC>(static_cast<unsigned char>(name[1])) << 16) |
           (static_cast<FourCC>(static_cast<unsigned char>(name[2])) << 8) |
           static_cast<FourCC>(static_cast<unsigned char>(name[3]));
}

/// "moof", or the hex digits of a type that is not printable.
std::string typeName(FourCC type);

/// Big-endian reads from a span; any read past the end throws FormatError.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u24();
    std::uint32_t u32();
    std::uint64_t u64();
    std::span<const std::uint8_t> take(std::size_t count);
    void skip(std::size_t count) { take(count); }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

/// What a box header says: the type, the header's length (8, 16 with a 64-bit size) and the whole box's size.
/// A size field of 0 ("to the end") is resolved against the space the header was read from.
struct BoxHeader {
    FourCC type = 0;
    std::uint64_t headerSize = 0;
    std::uint64_t size = 0;
};

/// Parses the header at the start of `bytes` (at least 8 bytes; 16 when the size is 64-bit). `space` is the
/// room from the header's start to the end of its parent (or file). nullopt-like failures throw FormatError:
/// a size smaller than its header, or a 64-bit size that does not fit in `bytes`.
BoxHeader parseBoxHeader(std::span<const std::uint8_t> bytes, std::uint64_t space);

/// One box inside a parent held in memory.
struct Box {
    FourCC type = 0;
    std::span<const std::uint8_t> payload; // the bytes after the header
};

/// The boxes that fill `payload` one after another; throws FormatError when a size runs past the parent.
std::vector<Box> childBoxes(std::span<const std::uint8_t> payload);

/// The first child of the given type, or nullptr.
const Box* findChild(const std::vector<Box>& boxes, FourCC type);

/// Big-endian writes into a growing buffer, with boxes whose 32-bit size is filled in when they end.
class BoxWriter {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value);
    void u24(std::uint32_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

    /// Starts a box; returns where it starts, for end().
    std::size_t begin(FourCC type);
    /// Starts a full box (version and flags after the header).
    std::size_t beginFull(FourCC type, std::uint8_t version, std::uint32_t flags);
    /// Fills in the size of the box started at `start`.
    void end(std::size_t start);
    /// Writes a box of the given type around `payload` (a fresh 32-bit header).
    void copy(const Box& box);

    std::vector<std::uint8_t>& data() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace mp4
