#pragma once

// Movies for the finisher's tests, made by the ffmpeg command line tool, and ways to look at them: the
// top-level boxes, ffprobe's and ffmpeg's view of the frames, and the file's bytes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/Mp4Finisher.h"

namespace mp4test {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path = fs::temp_directory_path() /
                    ("glimmerframe-mp4-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};

// The standard output of a shell command; the test fails when it does not exit with 0.
inline std::string output(const std::string& command) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe) {
        ADD_FAILURE() << "could not run " << command;
        return text;
    }
    std::array<char, 4096> chunk{};
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) text.append(chunk.data(), n);
    const int status = ::pclose(pipe.release());
    EXPECT_EQ(status, 0) << command << "\n" << text;
    return text;
}

inline std::string quoted(const fs::path& file) { return "'" + file.string() + "'"; }

inline std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

enum class Kind {
    Plain,    // I and P frames, constant frame rate
    BFrames,  // reordered frames: composition offsets
    Variable, // 15 frames a second for a second, then 30
    // A video and a sound track in each fragment, the second one's data counted from the end of the first
    // one's, a segment index (sidx) before the fragments.
    WithSound,
    EditList, // reordered frames and an edit list that starts the movie at the first frame shown
    Tiny,     // 64 × 48, one second, with an edit list: for the loops over damaged copies
    Ordinary, // not fragmented
};

// The movie of that kind, made once per test program in a folder that lives as long as it.
inline fs::path movie(Kind kind) {
    static TempFolder folder;
    static std::map<Kind, fs::path> made;
    if (const auto found = made.find(kind); found != made.end()) return found->second;
    const std::string fragmented = " -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 500000";
    std::string source = "-f lavfi -i testsrc2=size=320x240:rate=30 -t 3";
    std::string options = " -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p";
    switch (kind) {
    case Kind::Plain:
        options += " -bf 0" + fragmented;
        break;
    case Kind::BFrames:
        options += " -bf 3" + fragmented;
        break;
    case Kind::Variable:
        options += " -bf 2 -vf \"setpts='if(lt(N,15),N*2,N+15)/(30*TB)'\" -fps_mode vfr" + fragmented;
        break;
    case Kind::WithSound:
        source += " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3";
        options += " -c:a aac -movflags frag_keyframe+empty_moov+omit_tfhd_offset+global_sidx -frag_duration 500000";
        break;
    case Kind::EditList:
        options += " -bf 3 -movflags frag_keyframe+empty_moov+default_base_moof+delay_moov -frag_duration 500000";
        break;
    case Kind::Tiny:
        source = "-f lavfi -i testsrc2=size=64x48:rate=30 -t 1";
        options += " -bf 2 -movflags frag_keyframe+empty_moov+default_base_moof+delay_moov -frag_duration 500000";
        break;
    case Kind::Ordinary:
        break;
    }
    const fs::path file = folder.path / ("movie-" + std::to_string(static_cast<int>(kind)) + ".mp4");
    output("ffmpeg -nostdin -v error -y " + source + options + " " + quoted(file));
    made[kind] = file;
    return file;
}

struct TopBox {
    std::string type;
    std::uint64_t offset;
    std::uint64_t size;
};

// The top-level boxes as far as they are whole.
inline std::vector<TopBox> topLevelBoxes(std::span<const std::uint8_t> bytes) {
    std::vector<TopBox> boxes;
    std::uint64_t offset = 0;
    const auto be = [&](std::uint64_t at, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::uint64_t>(i)];
        return value;
    };
    while (offset + 8 <= bytes.size()) {
        std::uint64_t size = be(offset, 4);
        if (size == 1 && offset + 16 <= bytes.size()) size = be(offset + 8, 8);
        if (size == 0) size = bytes.size() - offset;
        if (size < 8 || size > bytes.size() - offset) break;
        boxes.push_back({std::string(reinterpret_cast<const char*>(&bytes[offset + 4]), 4), offset, size});
        offset += size;
    }
    return boxes;
}

inline std::vector<std::string> topLevelTypes(const fs::path& file) {
    std::vector<std::string> types;
    for (const TopBox& box : topLevelBoxes(bytesOf(file))) types.push_back(box.type);
    return types;
}

// Every decoded frame with its time and checksum (ffmpeg's framemd5), without the header lines; with
// ffmpeg's messages of at least `level` among them.
inline std::vector<std::string> frameChecksums(const fs::path& file, const std::string& level = "error") {
    std::istringstream text(output("ffmpeg -nostdin -v " + level + " -i " + quoted(file) + " -map 0 -f framemd5 -"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The random-access file over bytes in memory, so that loops over many damaged copies stay quick.
class MemoryFile : public Mp4File {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() override { return bytes_.size(); }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) throw std::logic_error("read past the end");
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    }
    void write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
        if (offset + in.size() > bytes_.size()) bytes_.resize(offset + in.size());
        std::copy(in.begin(), in.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    void truncate(std::uint64_t size) override { bytes_.resize(size); }
    void sync() override {}
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

protected:
    std::vector<std::uint8_t> bytes_;
};

} // namespace mp4test
