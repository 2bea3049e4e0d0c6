/*
 * Feeds texts built from a fixed list of pieces to SensitiveDataDetector and to
 * GlimmerframeVersion::buildNumber. For the detector, each text is searched twice: once with a
 * random subset of kinds and once with the plain call. Both result lists are checked for valid
 * ranges, matching text, order and the requested kinds. The email ranges from the plain call are
 * compared against an ICU regex reference, and card matches must pass the Luhn check. The
 * build-number test parses random strings and well-formed versions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/GlimmerframeVersion.h"
#include "core/SensitiveDataDetector.h"

// Generated texts, fixed seed: whatever the detector and the version parser are
// given, they return results that are well-formed.

namespace {

// Converts text to UTF-8 only so that trace and failure messages can show the generated text.
std::string utf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// Pieces that the patterns care about, and pieces that test the character handling:
// digits of other scripts, numbers that are not digits, marks and broken surrogates.
const std::vector<std::u16string> pieces{
    u"0",
    u"1",
    u"4",
    u"5",
    u"7",
    u"9",
    u"1234",
    u"4111",
    u" ",
    u" ",
    u"-",
    u".",
    u"(",
    u")",
    u"+",
    u"/",
    u"\t",
    u"@",
    u"@",
    u"a",
    u"Z",
    u"x",
    u"co",
    u"com",
    u"_",
    u"%",
    u",",
    u"٣",
    u"٤",
    u"١",
    u"５",
    u"１",
    u"𝟒",
    u"Ⅻ",
    u"Ⅹ",
    u"½",
    u"²",
    u"五",
    u"\u0301",
    u"\u20E3",
    u"\xD800",
    u"\xDC00",
    u"😀",
    u"\u200D",
    u"\r\n",
    u"4111 1111 1111 1111",
    u"555 123 4567",
    u"+1 (555) 123-4567",
    u"jane@example.com",
    u"2024-01-15",
    u"15.01.2024",
    u"1234567.89",
};

// The piece count is drawn from 0 to maxPieces inclusive, so empty texts occur. Pieces listed
// twice (the space and "@") are drawn twice as often as the others.
std::u16string randomText(std::mt19937& random, std::size_t maxPieces) {
    std::uniform_int_distribution<std::size_t> count(0, maxPieces), piece(0, pieces.size() - 1);
    std::u16string text;
    for (std::size_t n = count(random); n > 0; --n) text += pieces[piece(random)];
    return text;
}

// The engine's own left-to-right search for addresses, as a reference.
std::vector<TextRange> engineEmailRanges(std::u16string_view text) {
    // Compiled once and shared by every call through the function-local static.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error{};
        return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
            uR"re([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})re", 0, error, status));
    }();
    std::vector<TextRange> ranges;
    // Wraps the caller's buffer rather than copying it; text outlives the matcher within this
    // function.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    // Each find resumes after the previous match, so the reference ranges come out left to right
    // without overlap. Errors accumulate in status, which is checked once at the end.
    while (matcher->find(status))
        ranges.push_back(
            {static_cast<std::size_t>(matcher->start(status)), static_cast<std::size_t>(matcher->end(status))});
    EXPECT_TRUE(U_SUCCESS(status));
    return ranges;
}

} // namespace

TEST(RandomInput, DetectorReturnsWellFormedMatches) {
    std::mt19937 random(20240115);
    const auto all = SensitiveKind::allCases();
    std::size_t emails = 0, cards = 0, phones = 0;

    for (int round = 0; round < 4000; ++round) {
        const std::u16string text = randomText(random, 24);
        SCOPED_TRACE(utf8(text));

        // Each kind is kept with a chance of one half, so the subset can be empty; then the check
        // below allows no match at all.
        std::unordered_set<SensitiveKind> kinds;
        for (SensitiveKind kind : all)
            if (random() % 2 == 0) kinds.insert(kind);
        const auto requested = SensitiveDataDetector::matches(text, kinds);
        const auto everything = SensitiveDataDetector::matches(text);

        for (const auto* found : {&requested, &everything}) {
            for (std::size_t i = 0; i < found->size(); ++i) {
                const SensitiveMatch& match = (*found)[i];
                // The range must be non-empty and end within the text, which keeps the substr
                // comparison below valid.
                ASSERT_LT(match.range.start, match.range.end);
                ASSERT_LE(match.range.end, text.size());
                EXPECT_EQ(match.text, text.substr(match.range.start, match.range.length()));
                if (i > 0) {
                    // Adjacent matches may touch but not overlap.
                    EXPECT_LE((*found)[i - 1].range.end, match.range.start); // sorted, disjoint
                }
            }
        }
        for (const SensitiveMatch& match : requested) EXPECT_TRUE(kinds.contains(match.kind));

        // Addresses are searched first and never dropped, so they do not depend on the
        // other kinds, and they are exactly what the engine's own search finds.
        std::vector<TextRange> emailRanges;
        for (const SensitiveMatch& match : everything) {
            if (match.kind == SensitiveKind::email) emailRanges.push_back(match.range);
            (match.kind == SensitiveKind::email ? emails : match.kind == SensitiveKind::phone ? phones : cards)++;
        }
        // The comparison is of whole vectors, so the order of the ranges must match as well as
        // their positions.
        EXPECT_EQ(emailRanges, engineEmailRanges(text));

        for (const SensitiveMatch& match : everything) {
            if (match.kind != SensitiveKind::cardNumber) continue;
            // Spaces and hyphens are removed before the Luhn check. For example, "4111 1111 1111
            // 1111" becomes sixteen digits; doubling every second digit from the right gives 8 + 7
            // × 2 + 8 = 30, which is divisible by ten, so the number is valid.
            std::u16string digits;
            for (char16_t unit : match.text)
                if (unit != u' ' && unit != u'-') digits += unit;
            EXPECT_TRUE(SensitiveDataDetector::luhnIsValid(digits));
        }
    }
    // The generator reaches every kind, so the checks above were not vacuous.
    EXPECT_GT(emails, 100u);
    EXPECT_GT(cards, 100u);
    EXPECT_GT(phones, 100u);
}

TEST(RandomInput, LuhnNeverFailsOnOddCharacters) {
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        const std::u16string text = randomText(random, 12);
        // The texts include broken surrogates, marks and non-ASCII numbers; the call must simply
        // return.
        const bool valid = SensitiveDataDetector::luhnIsValid(text);
        // A valid text consists of characters that all stand for numbers.
        if (valid) {
            // Only the characters in this set are ruled out for a valid text.
            EXPECT_EQ(text.find_first_of(u" -.()+/@axZ_%,\t"), std::u16string::npos) << utf8(text);
        }
    }
}

TEST(RandomInput, BuildNumberStaysInRange) {
    std::mt19937 random(99);
    // Dots appear five times and 9 twice, so they are drawn more often; lengths run from 0 to 14.
    const std::string_view alphabet = "0123456789.....+-a 9";
    std::uniform_int_distribution<std::size_t> length(0, 14), letter(0, alphabet.size() - 1);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += alphabet[letter(random)];
        // Only strings that parse are checked, and their numbers must lie in 0..999999.
        if (const auto number = GlimmerframeVersion::buildNumber(text)) {
            ++parsed;
            EXPECT_GE(*number, 0) << text;
            EXPECT_LE(*number, 999999) << text;
        }
    }
    EXPECT_GT(parsed, 100);

    // Well-formed versions give major * 10000 + minor * 100 + patch.
    std::uniform_int_distribution<int> part(0, 99);
    // With every part in 0..99, the parts cannot carry into each other; for example, "3.7.12"
    // gives 30000 + 700 + 12 = 30712.
    for (int round = 0; round < 1000; ++round) {
        const int major = part(random), minor = part(random), patch = part(random);
        const std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        EXPECT_EQ(GlimmerframeVersion::buildNumber(text), major * 10000 + minor * 100 + patch) << text;
    }
}
