#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Mp4TestFiles.h"
#include "platform/Mp4FileFinisher.h"

// Fragmented movies as the recorder writes them (ffmpeg's mp4 muxer, fragments of half a second) turned into
// ordinary ones: the frames, their times and the seeking of the result checked with ffmpeg and ffprobe.

using namespace mp4test;

namespace {

std::string probe(const fs::path& file, const std::string& entries) {
    return output("ffprobe -v error -count_frames -select_streams v:0 -show_entries " + entries +
                  " -of default=noprint_wrappers=1 " + quoted(file));
}

fs::path copyOf(const fs::path& source, const fs::path& folder, const std::string& name) {
    const fs::path copy = folder / name;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// The offset of the first top-level box of the type after `from`.
std::uint64_t boxAfter(const fs::path& file, const std::string& type, std::uint64_t from = 0) {
    for (const TopBox& box : topLevelBoxes(bytesOf(file)))
        if (box.type == type && box.offset >= from) return box.offset;
    ADD_FAILURE() << "no " << type << " after " << from;
    return 0;
}

// A movie file that stops taking changes after a number of them, as a crash would leave it; after that
// every change fails.
class CrashingFile : public MemoryFile {
public:
    CrashingFile(std::vector<std::uint8_t> bytes, int changesBeforeCrash)
        : MemoryFile(std::move(bytes)), changesLeft_(changesBeforeCrash) {}
    void write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
        change();
        MemoryFile::write(offset, in);
    }
    void truncate(std::uint64_t size) override {
        change();
        MemoryFile::truncate(size);
    }
    bool crashed() const { return changesLeft_ < 0; }

private:
    void change() {
        if (--changesLeft_ < 0) throw std::system_error(EIO, std::generic_category());
    }
    int changesLeft_;
};

} // namespace

TEST(Mp4Finisher, TurnsFragmentedMoviesIntoOrdinaryOnesWithTheSameFrames) {
    TempFolder folder;
    for (const Kind kind : {Kind::Plain, Kind::BFrames, Kind::Variable, Kind::WithSound, Kind::EditList}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const fs::path fragmented = movie(kind);
        const fs::path file = copyOf(fragmented, folder.path, "finished.mp4");
        ASSERT_EQ(finishFragmentedMp4(file), std::nullopt);

        const auto types = topLevelTypes(file);
        EXPECT_EQ(std::count(types.begin(), types.end(), "moov"), 1);
        for (const char* gone : {"moof", "mfra", "sidx"})
            EXPECT_EQ(std::count(types.begin(), types.end(), gone), 0) << gone;
        EXPECT_EQ(types.back(), "moov");
        // No byte of media data moved: the file only grew by the index.
        EXPECT_GT(fs::file_size(file), fs::file_size(fragmented));

        const std::string timing = "stream=nb_read_frames,duration,start_time:format=duration";
        const std::string finishedTiming = probe(file, timing), fragmentedTiming = probe(fragmented, timing);
        // The same frames, with the movie's own duration counted in milliseconds.
        const auto lastLine = [](const std::string& text) { return text.substr(text.rfind("duration=")); };
        EXPECT_EQ(finishedTiming.substr(0, finishedTiming.rfind("duration=")),
                  fragmentedTiming.substr(0, fragmentedTiming.rfind("duration=")));
        EXPECT_NEAR(std::stod(lastLine(finishedTiming).substr(9)), std::stod(lastLine(fragmentedTiming).substr(9)),
                    0.001);
        // The same frames at the same times; ffmpeg has nothing to warn about in the result.
        EXPECT_EQ(frameChecksums(file, "warning"), frameChecksums(fragmented));

        // A seek to the middle lands on the key frame before it and decodes from there.
        const std::string seek =
            output("ffprobe -v error -read_intervals 1.6%+#1 -select_streams v:0 -show_entries frame=key_frame,pts_time"
                   " -of csv=p=0 " +
                   quoted(file));
        EXPECT_EQ(seek.substr(0, 1), "1") << seek;
        const double landed = std::stod(seek.substr(seek.find(',') + 1));
        EXPECT_GT(landed, 0.5);
        EXPECT_LE(landed, 1.8); // a key frame decoded before 1.6 s may show a little after it
    }
}

TEST(Mp4Finisher, AMovieWhoseFirstFragmentStartsLateKeepsItsTimes) {
    // Every fragment's decode time one second later than ffmpeg wrote it: the movie starts at 1 s.
    TempFolder folder;
    auto bytes = bytesOf(movie(Kind::Plain));
    for (const TopBox& box : topLevelBoxes(bytes)) {
        if (box.type != "moof") continue;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(box.offset);
        const std::string tfdt = "tfdt";
        const auto at = std::search(begin, begin + static_cast<std::ptrdiff_t>(box.size), tfdt.begin(), tfdt.end());
        ASSERT_EQ(at[4], 1); // version 1: a 64-bit decode time in at[8..15]
        std::uint64_t time = 0;
        for (int i = 8; i < 16; ++i) time = (time << 8) | at[i];
        time += 15360; // the track's ticks per second
        for (int i = 15; i >= 8; --i, time >>= 8) at[i] = static_cast<std::uint8_t>(time);
    }
    const fs::path late = folder.path / "late.mp4";
    writeBytes(late, bytes);
    const fs::path file = copyOf(late, folder.path, "finished.mp4");
    ASSERT_EQ(finishFragmentedMp4(file), std::nullopt);
    EXPECT_EQ(probe(file, "format=start_time,duration"), probe(late, "format=start_time,duration"));
    EXPECT_EQ(probe(file, "format=start_time"), "start_time=1.000000\n");
    EXPECT_EQ(frameChecksums(file), frameChecksums(late));
}

TEST(Mp4Finisher, FinishesAMovieLargerThan4GiB) {
    // 4.5 GiB of free space (a hole on the disk) between the first moov and the fragments: the media data lies
    // beyond what 32-bit offsets and box sizes reach.
    TempFolder folder;
    const fs::path original = movie(Kind::Plain);
    const auto bytes = bytesOf(original);
    const std::uint64_t firstMoof = boxAfter(original, "moof");
    const std::uint64_t gap = std::uint64_t{4608} << 20;
    const fs::path file = folder.path / "large.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(firstMoof));
        const std::uint8_t header[16] = {0,
                                         0,
                                         0,
                                         1,
                                         'f',
                                         'r',
                                         'e',
                                         'e',
                                         0,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(gap >> 32),
                                         static_cast<std::uint8_t>(gap >> 24),
                                         0,
                                         0,
                                         0};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.seekp(static_cast<std::streamoff>(firstMoof + gap));
        out.write(reinterpret_cast<const char*>(bytes.data() + firstMoof),
                  static_cast<std::streamsize>(bytes.size() - firstMoof));
    }
    const auto expected = frameChecksums(file);
    ASSERT_EQ(expected, frameChecksums(original));

    ASSERT_EQ(finishFragmentedMp4(file), std::nullopt);
    EXPECT_EQ(frameChecksums(file), expected);
    // The new index, at the end, holds 64-bit chunk offsets.
    std::ifstream in(file, std::ios::binary);
    in.seekg(-4096, std::ios::end);
    std::string tail(4096, '\0');
    in.read(tail.data(), 4096);
    EXPECT_NE(tail.find("co64"), std::string::npos);
    EXPECT_EQ(tail.find("stco"), std::string::npos);
}

TEST(Mp4Finisher, KeepsTheCompleteFragmentsOfAMovieCutShort) {
    TempFolder folder;
    const fs::path original = movie(Kind::BFrames);
    const auto originalFrames = frameChecksums(original);
    const auto bytes = bytesOf(original);
    const std::uint64_t thirdMoof =
        boxAfter(original, "moof", boxAfter(original, "moof", boxAfter(original, "moof") + 1) + 1);
    const std::uint64_t thirdMdat = boxAfter(original, "mdat", thirdMoof);
    const std::uint64_t mfra = boxAfter(original, "mfra");
    struct Cut {
        const char* what;
        std::uint64_t keep;          // bytes of the original kept
        std::uint64_t zeros;         // then zeros, as a power cut can leave the last blocks
        std::uint64_t completeUntil; // the first fragment that cannot be kept starts here
    };
    const Cut cuts[] = {
        {"in the middle of an mdat", thirdMdat + 1000, 0, thirdMoof},
        {"inside a moof", thirdMoof + 20, 0, thirdMoof},
        {"after a whole moof", thirdMdat, 0, thirdMoof},
        {"inside an mdat header", thirdMdat + 5, 0, thirdMoof},
        {"zeros after a part of an mdat", thirdMdat + 1000, 5000, thirdMoof},
        {"zeros after whole fragments", thirdMoof, 4096, thirdMoof},
        {"inside the mfra", mfra + 10, 0, mfra},
    };
    // The frames whose data comes before the first fragment that is not whole, from ffprobe's packet positions.
    std::vector<std::uint64_t> packetPositions;
    std::istringstream positions(probe(original, "packet=pos"));
    for (std::string line; std::getline(positions, line);)
        if (line.starts_with("pos=")) packetPositions.push_back(std::stoull(line.substr(4)));
    const auto framesBefore = [&](std::uint64_t end) {
        return std::count_if(packetPositions.begin(), packetPositions.end(), [&](std::uint64_t p) { return p < end; });
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut.keep));
        damaged.resize(damaged.size() + cut.zeros, 0);
        const fs::path file = folder.path / "cut.mp4";
        writeBytes(file, damaged);

        ASSERT_EQ(finishFragmentedMp4(file), std::nullopt);
        const auto types = topLevelTypes(file);
        EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
        EXPECT_EQ(types.back(), "moov");
        const auto frames = frameChecksums(file);
        ASSERT_EQ(static_cast<std::ptrdiff_t>(frames.size()), framesBefore(cut.completeUntil));
        ASSERT_GT(frames.size(), 0u);
        // Frames that the whole movie has too, at the same times; the index where the first incomplete
        // fragment began.
        for (const std::string& frame : frames)
            EXPECT_NE(std::find(originalFrames.begin(), originalFrames.end(), frame), originalFrames.end()) << frame;
        EXPECT_EQ(topLevelBoxes(bytesOf(file)).back().offset, cut.completeUntil);
    }
}

TEST(Mp4Finisher, LeavesWhatItCannotFinishAsItWas) {
    TempFolder folder;
    std::vector<std::uint8_t> garbage(5000);
    std::mt19937 random(7);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    const auto fragmented = bytesOf(movie(Kind::Plain));
    const std::uint64_t firstMoof = boxAfter(movie(Kind::Plain), "moof");
    const auto finishedOnce = [&] {
        const fs::path file = copyOf(movie(Kind::Plain), folder.path, "once.mp4");
        EXPECT_EQ(finishFragmentedMp4(file), std::nullopt);
        return bytesOf(file);
    }();
    const std::string text = "not a movie at all\n";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", {}, "it is empty"},
        {"garbage", garbage, "not an MP4"},
        {"text", {text.begin(), text.end()}, "not an MP4"},
        {"ordinary", bytesOf(movie(Kind::Ordinary)), "ordinary movie already"},
        {"finished before", finishedOnce, "ordinary movie already"},
        {"no whole fragment",
         {fragmented.begin(), fragmented.begin() + static_cast<std::ptrdiff_t>(firstMoof + 300)},
         "no complete fragment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.path / (std::string(c.name) + ".mp4");
        writeBytes(file, c.bytes);
        const auto error = finishFragmentedMp4(file);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(c.name), std::string::npos) << *error;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        EXPECT_EQ(bytesOf(file), c.bytes);
    }

    const auto missing = finishFragmentedMp4(folder.path / "missing.mp4");
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("No such file"), std::string::npos) << *missing;
    const auto folderError = finishFragmentedMp4(folder.path);
    ASSERT_TRUE(folderError.has_value());

    if (::geteuid() != 0) { // the superuser writes read-only files
        const fs::path readOnly = copyOf(movie(Kind::Plain), folder.path, "read-only.mp4");
        fs::permissions(readOnly, fs::perms::owner_read);
        const auto error = finishFragmentedMp4(readOnly);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("Permission denied"), std::string::npos) << *error;
        EXPECT_EQ(bytesOf(readOnly), fragmented);
    }
}

TEST(Mp4Finisher, AFileStoppedAtAnyStepPlaysAllItsFrames) {
    TempFolder folder;
    // Cut short, so that dropping the tail is one of the steps.
    const auto whole = bytesOf(movie(Kind::BFrames));
    const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 3000);
    MemoryFile reference(cut);
    ASSERT_EQ(finishFragmentedMp4(reference), std::nullopt);
    const fs::path file = folder.path / "stopped.mp4";
    writeBytes(file, reference.bytes());
    const auto expected = frameChecksums(file);

    for (int changes = 1;; ++changes) {
        SCOPED_TRACE(changes);
        CrashingFile crashing(cut, changes);
        const auto error = finishFragmentedMp4(crashing);
        writeBytes(file, crashing.bytes());
        EXPECT_EQ(frameChecksums(file), expected);
        if (!crashing.crashed()) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(crashing.bytes(), reference.bytes());
            break;
        }
        EXPECT_EQ(error, "Input/output error");
    }
}

TEST(Mp4Finisher, AFullDiskLeavesTheFragmentedMovieWhole) {
    // Appending the index fails: the file is the fragmented movie it was, and the reason is the system's.
    class FullDisk : public MemoryFile {
    public:
        using MemoryFile::MemoryFile;
        void write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
            if (offset + in.size() > bytes_.size()) {
                MemoryFile::write(offset, in.first(in.size() / 2));
                throw std::system_error(ENOSPC, std::generic_category());
            }
            MemoryFile::write(offset, in);
        }
    };
    const auto fragmented = bytesOf(movie(Kind::Plain));
    FullDisk file(fragmented);
    EXPECT_EQ(finishFragmentedMp4(file), "No space left on device");
    EXPECT_EQ(file.bytes(), fragmented);
}
