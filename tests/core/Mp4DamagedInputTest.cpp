#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Mp4TestFiles.h"

// Damaged copies of a small fragmented movie, fixed seed: cut at every length, a word of the index replaced by
// extreme values, random bits flipped. Whatever the damage, finishing gives an error and leaves the bytes as
// they were, or gives a file with one moov at the end and no fragments left. Run under the sanitizers, this
// also holds the parser to no read out of bounds, no overflow and no allocation a size field asks for.

using namespace mp4test;

namespace {

// Finishes the damaged bytes and checks the outcome; returns whether they were finished.
bool finishedOrUntouched(const std::vector<std::uint8_t>& damaged) {
    MemoryFile file(damaged);
    const auto error = finishFragmentedMp4(file);
    if (error) {
        EXPECT_FALSE(error->empty());
        EXPECT_EQ(file.bytes(), damaged) << *error;
        return false;
    }
    const auto boxes = topLevelBoxes(file.bytes());
    EXPECT_FALSE(boxes.empty());
    if (boxes.empty()) return true;
    EXPECT_EQ(boxes.back().type, "moov");
    EXPECT_EQ(boxes.back().offset + boxes.back().size, file.bytes().size());
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == "moov"; }), 1);
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == "moof"; }), 0);
    return true;
}

} // namespace

TEST(Mp4DamagedInput, EveryDamageGivesAnErrorOrAFinishedMovie) {
    const auto movieBytes = bytesOf(movie(Kind::Tiny));
    ASSERT_GT(movieBytes.size(), 1000u);
    std::size_t finished = 0;

    // Every length (a file cut short anywhere).
    for (std::size_t length = 0; length < movieBytes.size(); ++length)
        finished += finishedOrUntouched({movieBytes.begin(), movieBytes.begin() + static_cast<std::ptrdiff_t>(length)});

    // Each 32-bit word of the moov and of the first moof set to values that sizes and counts must survive.
    const auto boxes = topLevelBoxes(movieBytes);
    const auto moov = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == "moov"; });
    const auto moof = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == "moof"; });
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(moof, boxes.end());
    for (const TopBox* box : {&*moov, &*moof}) {
        for (std::uint64_t at = box->offset; at + 4 <= box->offset + box->size; ++at) {
            for (const std::uint32_t value : {0u, 1u, 7u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
                auto damaged = movieBytes;
                for (int i = 0; i < 4; ++i)
                    damaged[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
                finished += finishedOrUntouched(damaged);
            }
        }
    }

    // Random bits flipped, a few at a time, anywhere in the index boxes or the media data.
    std::mt19937 random(20261216);
    for (int round = 0; round < 2000; ++round) {
        auto damaged = movieBytes;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i)
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        finished += finishedOrUntouched(damaged);
    }

    // The loops reached the finishing code, not only its first checks.
    EXPECT_GT(finished, 0u);
}
