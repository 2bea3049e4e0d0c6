/*
 * Implements the bounds-checked box reader and the growing box writer. ByteReader hands out
 * subspans of the caller's bytes and advances only after a length check, so every short read
 * becomes a FormatError. parseBoxHeader and childBoxes build on it to split a parent's payload
 * into typed child spans without copying. BoxWriter appends big-endian fields and closes nested
 * boxes by patching their size in place.
 */
#include "core/Mp4Boxes.h"

#include <limits>

namespace mp4 {

// All four bytes are printed as characters when they are printable ASCII; a single unprintable
// byte switches to eight hex digits of the whole value, such as 0x00000001.
std::string typeName(FourCC type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((type >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) {
            static constexpr char hex[] = "0123456789abcdef";
            name = "0x";
            for (int digit = 28; digit >= 0; digit -= 4) name += hex[(type >> digit) & 0xf];
            return name;
        }
        name += c;
    }
    return name;
}

// The check comes before the position advances, so a failed take leaves the position unchanged.
std::span<const std::uint8_t> ByteReader::take(std::size_t count) {
    if (count > remaining()) throw FormatError("a box ends before its fields do");
    const auto part = bytes_.subspan(position_, count);
    position_ += count;
    return part;
}

std::uint8_t ByteReader::u8() { return take(1)[0]; }

std::uint16_t ByteReader::u16() {
    const auto b = take(2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ByteReader::u24() {
    const auto b = take(3);
    return (static_cast<std::uint32_t>(b[0]) << 16) | (static_cast<std::uint32_t>(b[1]) << 8) | b[2];
}

std::uint32_t ByteReader::u32() {
    const auto b = take(4);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

// The high word is read in its own statement because the order in which the two operands of | are
// evaluated is unspecified.
std::uint64_t ByteReader::u64() {
    const std::uint64_t high = u32();
    return (high << 32) | u32();
}

// A size field of 1 means a 64-bit size follows the type, giving a 16-byte header; 0 means the box
// fills space. A size field of 4 is smaller than the 8-byte header and throws.
BoxHeader parseBoxHeader(std::span<const std::uint8_t> bytes, std::uint64_t space) {
    ByteReader reader(bytes);
    BoxHeader header;
    const std::uint32_t size = reader.u32();
    header.type = reader.u32();
    header.headerSize = 8;
    if (size == 1) {
        header.size = reader.u64();
        header.headerSize = 16;
    } else if (size == 0) {
        header.size = space;
    } else {
        header.size = size;
    }
    if (header.size < header.headerSize)
        throw FormatError("the box '" + typeName(header.type) + "' is smaller than its header");
    return header;
}

// Each child is parsed with the rest of the payload as its space, so a size of 0 takes the
// remainder. Every size is at least 8, so each step advances: a 20-byte payload with a 12-byte
// first box leaves room only for an 8-byte, empty second box.
std::vector<Box> childBoxes(std::span<const std::uint8_t> payload) {
    std::vector<Box> boxes;
    std::size_t offset = 0;
    while (offset < payload.size()) {
        const auto rest = payload.subspan(offset);
        if (rest.size() < 8) throw FormatError("a box ends in the middle of a child's header");
        const BoxHeader header = parseBoxHeader(rest, rest.size());
        if (header.size > rest.size())
            throw FormatError("the box '" + typeName(header.type) + "' runs past the box that holds it");
        const auto size = static_cast<std::size_t>(header.size);
        const auto headerSize = static_cast<std::size_t>(header.headerSize);
        boxes.push_back({header.type, rest.subspan(headerSize, size - headerSize)});
        offset += size;
    }
    return boxes;
}

const Box* findChild(const std::vector<Box>& boxes, FourCC type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

void BoxWriter::u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
}

void BoxWriter::u24(std::uint32_t value) {
    u8(static_cast<std::uint8_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
}

void BoxWriter::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
}

void BoxWriter::u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value >> 32));
    u32(static_cast<std::uint32_t>(value));
}

// Writes a zero placeholder size, then the type. end() must be called with the returned offset
// once the contents are written, innermost box first.
std::size_t BoxWriter::begin(FourCC type) {
    const std::size_t start = bytes_.size();
    u32(0);
    u32(type);
    return start;
}

std::size_t BoxWriter::beginFull(FourCC type, std::uint8_t version, std::uint32_t flags) {
    const std::size_t start = begin(type);
    u8(version);
    u24(flags);
    return start;
}

// The size counts from the box's first header byte to the current end of the buffer.
void BoxWriter::end(std::size_t start) {
    const std::size_t size = bytes_.size() - start;
    if (size > std::numeric_limits<std::uint32_t>::max()) throw FormatError("a box grew past 4 GiB");
    for (int i = 0; i < 4; ++i)
        bytes_[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

// A source box that had a 16-byte header is rewritten with an 8-byte one.
void BoxWriter::copy(const Box& box) {
    const std::size_t start = begin(box.type);
    bytes(box.payload);
    end(start);
}

} // namespace mp4
