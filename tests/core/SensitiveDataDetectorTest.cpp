#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unicode/unistr.h>

#include "core/SensitiveDataDetector.h"

namespace {

using Kinds = std::unordered_set<SensitiveKind>;
const Kinds allKinds{SensitiveKind::email, SensitiveKind::phone, SensitiveKind::cardNumber};

std::string utf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// "kind:text" for each finding, in the order returned, after checking that each
// finding's text is exactly the part of the line its range names.
std::vector<std::string> found(std::u16string_view line, const Kinds& kinds = allKinds) {
    std::vector<std::string> out;
    for (const SensitiveMatch& match : SensitiveDataDetector::matches(line, kinds)) {
        EXPECT_LE(match.range.end, line.size()) << utf8(line);
        if (match.range.end <= line.size()) {
            EXPECT_EQ(match.text, line.substr(match.range.start, match.range.length())) << utf8(line);
        }
        out.push_back(std::string(match.kind.rawValue()) + ":" + utf8(match.text));
    }
    return out;
}

struct Case {
    std::u16string_view line;
    std::vector<std::string> expected;
};

} // namespace

TEST(SensitiveKind, RawValuesRoundTripInTableOrder) {
    std::vector<std::string> raw;
    for (SensitiveKind kind : SensitiveKind::allCases()) {
        raw.emplace_back(kind.rawValue());
        EXPECT_EQ(kind.id(), kind.rawValue());
        EXPECT_EQ(SensitiveKind::fromRawValue(kind.rawValue()), kind);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"email", "phone", "cardNumber"}));
    for (const char* unknown : {"", "Email", "card", "cardnumber", "phone "})
        EXPECT_FALSE(SensitiveKind::fromRawValue(unknown)) << unknown;
}

TEST(SensitiveDataDetector, FindsAndFiltersCandidates) {
    const std::vector<Case> cases{
        {u"Call +1 (555) 123-4567 today", {"phone:+1 (555) 123-4567"}},
        {u"jane.doe@example.com, 555 123 4567", {"email:jane.doe@example.com", "phone:555 123 4567"}},
        {u"555 123 4567 or jane@example.com", {"phone:555 123 4567", "email:jane@example.com"}},
        // Cards: separators are part of the match; a failed checksum drops the card, and
        // 16 digits are too many for a phone number.
        {u"Card 4111 1111 1111 1111 exp 12/25", {"cardNumber:4111 1111 1111 1111"}},
        {u"Card 4111 1111 1111 1112 exp 12/25", {}},
        {u"Card 4111-1111-1111-1111.", {"cardNumber:4111-1111-1111-1111"}},
        // 15 digits would also pass as a phone number; the card is searched first and wins.
        {u"Amex 3782 822463 10005", {"cardNumber:3782 822463 10005"}},
        // Dates, prices and short or glued numbers are not phone numbers.
        {u"2024-01-15", {}},
        {u"Due 15.01.2024", {}},
        {u"2024.1.15", {}},
        {u"1234567.89", {}},
        {u"555.123.4567", {"phone:555.123.4567"}},
        {u"+49 30.1234567", {"phone:+49 30.1234567"}},
        {u"Order 123456789012", {"phone:123456789012"}},
        {u"ID 12345", {}},
        {u"Tel 555 1234", {"phone:555 1234"}},
        {u"ref12345678 or 555 1234", {"phone:555 1234"}},
        {u"v1.2345678", {}},
        // E-mail addresses: the last label needs two letters; an address wins over the
        // card and phone candidates inside it.
        {u"a@b.c", {}},
        {u"a@b.co", {"email:a@b.co"}},
        {u"Mail First.Last+tag@mail.example.co.uk.", {"email:First.Last+tag@mail.example.co.uk"}},
        {u"4111-1111-1111-1111@example.com", {"email:4111-1111-1111-1111@example.com"}},
        {u"555-123-4567.x@example.com", {"email:555-123-4567.x@example.com"}},
        {u"a@b@c.de", {"email:b@c.de"}},
        {u"x@y.zz@q.rr", {"email:x@y.zz"}},
        // Digits of other scripts are digits too.
        {u"٤١١١ ١١١١ ١١١١ ١١١١", {"cardNumber:٤١١١ ١١١١ ١١١١ ١١١١"}},
        {u"Tel ５５５ １２３ ４５６７", {"phone:５５５ １２３ ４５６７"}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.line), c.expected) << utf8(c.line);
}

TEST(SensitiveDataDetector, SearchesOnlyTheRequestedKinds) {
    struct KindCase {
        std::u16string_view line;
        Kinds kinds;
        std::vector<std::string> expected;
    };
    const std::vector<KindCase> cases{
        // Without the address search the phone candidate before "." is free to match...
        {u"555-123-4567.x@example.com", {SensitiveKind::phone}, {"phone:555-123-4567"}},
        // ...but digits glued to "@" never are.
        {u"12345678@example.com", {SensitiveKind::phone}, {}},
        {u"12345678@example.com", {SensitiveKind::email}, {"email:12345678@example.com"}},
        {u"4111-1111-1111-1111@example.com", {SensitiveKind::cardNumber}, {"cardNumber:4111-1111-1111-1111"}},
        {u"a@b.co, card 4111 1111 1111 1111, tel 555 123 4567",
         allKinds,
         {"email:a@b.co", "cardNumber:4111 1111 1111 1111", "phone:555 123 4567"}},
        {u"a@b.co, card 4111 1111 1111 1111, tel 555 123 4567",
         {SensitiveKind::email, SensitiveKind::phone},
         {"email:a@b.co", "phone:555 123 4567"}},
        {u"a@b.co, card 4111 1111 1111 1111, tel 555 123 4567", {}, {}},
    };
    for (const KindCase& c : cases) EXPECT_EQ(found(c.line, c.kinds), c.expected) << utf8(c.line);
}

TEST(SensitiveDataDetector, RangesAreUtf16Offsets) {
    // An emoji and a mathematical digit take two UTF-16 units each; an unpaired
    // surrogate takes one.
    auto phone = SensitiveDataDetector::matches(u"😀 +1 (555) 123-4567!");
    ASSERT_EQ(phone.size(), 1u);
    EXPECT_EQ(phone[0], (SensitiveMatch{SensitiveKind::phone, {3, 20}, u"+1 (555) 123-4567"}));

    auto card = SensitiveDataDetector::matches(u"\xD800 𝟒𝟏𝟏𝟏 𝟏𝟏𝟏𝟏 𝟏𝟏𝟏𝟏 𝟏𝟏𝟏𝟏");
    ASSERT_EQ(card.size(), 1u);
    EXPECT_EQ(card[0].kind, SensitiveKind::cardNumber);
    EXPECT_EQ(card[0].range, (TextRange{2, 37}));
}

TEST(SensitiveDataDetector, LuhnChecksum) {
    const std::vector<std::pair<std::u16string_view, bool>> cases{
        {u"79927398713", true},
        {u"79927398710", false},
        {u"4111111111111111", true},
        {u"00", true},
        {u"0", false}, // fewer than two digits
        {u"", false},
        {u"4111a", false}, // a character without a value
        {u"4111 1111 1111 1111", false},
        {u"٧٩٩٢٧٣٩٨٧١٣", true},
        {u"7\u03019927398713", false}, // a digit with a mark is one character without a value
        {u"\xD800"
         u"4",
         false},
        {u"½0", false},
        // Whole-number values above 9 take part as they are: 2 × 10 − 9 + 9 = 20,
        // and 2 × 10¹² − 9 + 9 without overflow.
        {u"Ⅹ9", true},
        {u"兆9", true},
        {u"兆8", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(SensitiveDataDetector::luhnIsValid(text), valid) << utf8(text);
}

// Lines far longer than any recognised text line must neither hang the
// backtracking engine nor lose what a short line would give.
TEST(SensitiveDataDetector, MegabyteLinesFinishWithSensibleResults) {
    constexpr std::size_t size = 1'000'000;
    const auto repeated = [](std::u16string_view unit) {
        std::u16string text;
        while (text.size() < size) text += unit;
        return text;
    };

    EXPECT_TRUE(SensitiveDataDetector::matches(std::u16string(size, u'7')).empty());
    EXPECT_TRUE(SensitiveDataDetector::matches(repeated(u"1 ")).empty());
    EXPECT_TRUE(SensitiveDataDetector::matches(repeated(u"12 34(5)6-7.8\t")).empty());
    EXPECT_TRUE(SensitiveDataDetector::matches(repeated(u"\xD800"
                                                        u"1\u0301"))
                    .empty());

    const std::u16string word(size, u'a');
    EXPECT_EQ(found(word + u"@example.com"), (std::vector<std::string>{"email:" + utf8(word) + "@example.com"}));
    EXPECT_EQ(found(word + u" b@example.com"), (std::vector<std::string>{"email:b@example.com"}));

    const auto many = SensitiveDataDetector::matches(repeated(u"x@y.zz 555 123 4567 "));
    ASSERT_EQ(many.size(), 2 * size / 20);
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i].kind, i % 2 == 0 ? SensitiveKind::email : SensitiveKind::phone);
        EXPECT_EQ(many[i].range.start, i / 2 * 20 + (i % 2 == 0 ? 0 : 7));
    }

    // A domain of hundreds of thousands of labels may exhaust the engine's backtrack
    // stack; the address search then ends, and the other kinds are still searched.
    const std::u16string domain = u"x@" + repeated(u"a.") + u"com";
    const auto deep = SensitiveDataDetector::matches(domain + u" 555 123 4567");
    ASSERT_FALSE(deep.empty());
    EXPECT_EQ(deep.back(),
              (SensitiveMatch{SensitiveKind::phone, {domain.size() + 1, domain.size() + 13}, u"555 123 4567"}));
    if (deep.size() == 2) {
        EXPECT_EQ(deep.front().range, (TextRange{0, domain.size()}));
    }
    EXPECT_LE(deep.size(), 2u);
}

TEST(SensitiveDataDetector, ConcurrentCallsAgree) {
    const std::vector<std::u16string_view> lines{u"jane.doe@example.com, 555 123 4567",
                                                 u"Card 4111 1111 1111 1111 exp 12/25", u"Due 15.01.2024",
                                                 u"٤١١١ ١١١١ ١١١١ ١١١١", u"Call +1 (555) 123-4567 today"};
    std::vector<std::vector<SensitiveMatch>> expected;
    for (auto line : lines) expected.push_back(SensitiveDataDetector::matches(line));

    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round)
                for (std::size_t i = 0; i < lines.size(); ++i)
                    if (SensitiveDataDetector::matches(lines[i]) != expected[i] ||
                        !SensitiveDataDetector::luhnIsValid(u"79927398713"))
                        ++mismatches[t];
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
