#include "core/SensitiveDataDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

// Candidates come from four ICU regular expressions; plain checks on their
// characters then drop what only looks sensitive (dates, prices, long numbers).
//
// Offsets are UTF-16 code units throughout, the unit ICU works in, so a match's
// range needs no conversion. "Character" below means a user-perceived
// character (an extended grapheme cluster): a digit followed by a combining
// mark is one character, and it has no whole-number value.
//
// ICU's backtracking engine needs care with long texts:
// - The e-mail pattern begins with an unanchored run ("[...]+@"). Left to
//   RegexMatcher::find, every position of a long run of letters or digits
//   would be tried and each try would scan to the end of the run looking for
//   "@": quadratic, minutes for a 100 KB word. Since "@" cannot occur in the
//   local part, a match can only start in the run of local-part characters
//   directly before an "@", and the earliest such start is the start of that
//   run. So the search visits each "@" once and tries the pattern anchored at
//   the start of its run (lookingAt), which yields exactly the matches a plain
//   left-to-right search would, in linear time.
// - The card and phone patterns begin with a one-character look-behind that
//   fails inside digit runs, and their loops are simple sets that ICU runs
//   without a backtrack frame per character, so a plain search is linear.
// - A match attempt that still fails with an ICU error (the backtrack stack
//   limit, 8 MB by default, can be reached by a domain of a hundred thousand
//   labels) ends that pattern's search; what was found before it is kept.

namespace {

// ---- Kinds

constexpr std::array<std::string_view, 3> rawValues{"email", "phone", "cardNumber"};
constexpr std::array<SensitiveKind, 3> cases{SensitiveKind::email, SensitiveKind::phone, SensitiveKind::cardNumber};

// ---- Patterns

struct Patterns {
    std::unique_ptr<const icu::RegexPattern> email;
    std::unique_ptr<const icu::RegexPattern> card;
    std::unique_ptr<const icu::RegexPattern> phone;
    std::unique_ptr<const icu::RegexPattern> dateLike;
};

std::unique_ptr<const icu::RegexPattern> compile(const char16_t* text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<const icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString(text), 0, parseError, status));
    if (U_FAILURE(status) || !pattern) {
        // The patterns are constants: failing to compile one is a programming error.
        std::fprintf(stderr, "Glimmerframe: regular expression failed to compile (%s)\n", u_errorName(status));
        std::abort();
    }
    return pattern;
}

// Compiled on first use, shared read-only by every thread afterwards; ICU
// patterns are immutable and may hand out matchers concurrently.
const Patterns& patterns() {
    static const Patterns shared{
        compile(uR"re([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})re"),
        compile(uR"re((?<![\d])\d(?:[ \-]?\d){12,18}(?![\d]))re"),
        compile(uR"re((?<![\w@.])\+?\(?\d[\d \t().\-]{5,}\d(?![\w@]))re"),
        compile(uR"re(^(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{2,4})$)re"),
    };
    return shared;
}

// ICU indexes strings with int32_t.
std::u16string_view clamped(std::u16string_view text) {
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return text.size() > limit ? text.substr(0, limit) : text;
}

// A read-only ICU string over the caller's characters; nothing is copied.
icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<std::int32_t>(text.size()));
}

// ---- Characters

bool isLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length in code units of the code point at the start of a non-empty text.
std::size_t firstCodePointLength(std::u16string_view text) {
    return text.size() > 1 && isLeadSurrogate(text[0]) && isTrailSurrogate(text[1]) ? 2 : 1;
}

// The code point at the start of a non-empty text; an unpaired surrogate stands for itself.
UChar32 firstCodePoint(std::u16string_view text) {
    if (firstCodePointLength(text) == 2)
        return 0x10000 + ((static_cast<UChar32>(text[0]) - 0xD800) << 10) + (static_cast<UChar32>(text[1]) - 0xDC00);
    return static_cast<UChar32>(text[0]);
}

// The character prototype is made once; each caller works on its own clone,
// since a break iterator keeps per-text state.
const icu::BreakIterator* characterPrototype() {
    static const std::unique_ptr<const icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<const icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) iterator.reset();
        return iterator;
    }();
    return prototype.get();
}

// Walks the characters of short texts (candidates, digit strings). One walker
// serves one thread.
class Characters {
public:
    // Calls visit(character) for each character of text, in order, until visit returns false.
    template <typename Visit>
    void forEach(std::u16string_view text, Visit visit) {
        text = clamped(text);
        if (!iterator_ && characterPrototype()) iterator_.reset(characterPrototype()->clone());
        if (!iterator_) {
            // Without ICU's break rules a character is a code point.
            while (!text.empty()) {
                const std::size_t length = firstCodePointLength(text);
                if (!visit(text.substr(0, length))) return;
                text.remove_prefix(length);
            }
            return;
        }
        text_.setTo(false, text.data(), static_cast<std::int32_t>(text.size()));
        iterator_->setText(text_);
        std::int32_t start = iterator_->first();
        for (std::int32_t end = iterator_->next(); end != icu::BreakIterator::DONE;
             start = end, end = iterator_->next()) {
            const auto from = static_cast<std::size_t>(start);
            if (!visit(text.substr(from, static_cast<std::size_t>(end) - from))) return;
        }
    }

private:
    icu::UnicodeString text_; // the iterator's text, a read-only alias; outlives the iterator
    std::unique_ptr<icu::BreakIterator> iterator_;
};

// Unicode's "is a number": general category Nd, Nl or No of the first code point.
bool isNumber(std::u16string_view character) {
    if (character.empty()) return false;
    switch (u_charType(firstCodePoint(character))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// The integer a character stands for: only a single code point whose numeric
// value is a whole number ("7", "٣", "Ⅻ" = 12, "五" = 5; not "½", not "7" with a mark).
std::optional<std::int64_t> wholeNumberValue(std::u16string_view character) {
    if (character.empty() || firstCodePointLength(character) != character.size()) return std::nullopt;
    const double value = u_getNumericValue(firstCodePoint(character));
    if (value == U_NO_NUMERIC_VALUE || !std::isfinite(value) || value != std::trunc(value) ||
        std::fabs(value) >= 9.0e18)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool luhnIsValid(std::u16string_view text, Characters& characters) {
    // Only the sum modulo 10 matters, so each value is kept as its remainder
    // (and whether doubling it reaches 10): no value or sum can overflow.
    struct Digit {
        int remainder;
        bool fiveOrMore;
    };
    std::vector<Digit> digits;
    bool allHaveValues = true;
    characters.forEach(text, [&](std::u16string_view character) {
        const std::optional<std::int64_t> value = wholeNumberValue(character);
        if (!value) {
            allHaveValues = false;
            return false;
        }
        digits.push_back({static_cast<int>((*value % 10 + 10) % 10), *value >= 5});
        return true;
    });
    if (!allHaveValues || digits.size() < 2) return false;

    int sum = 0;
    bool doubled = false; // positions count from 0 at the last digit; odd ones are doubled
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, doubled = !doubled) {
        const int term = doubled ? 2 * digit->remainder - (digit->fiveOrMore ? 9 : 0) : digit->remainder;
        sum = ((sum + term) % 10 + 10) % 10;
    }
    return sum == 0;
}

bool isDateLike(std::u16string_view candidate) {
    const icu::UnicodeString input = alias(clamped(candidate));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(patterns().dateLike->matcher(input, status));
    return U_SUCCESS(status) && matcher && matcher->find(status) && U_SUCCESS(status);
}

// Drops phone candidates that are dates, prices or too short or long to dial.
bool isPlausiblePhone(std::u16string_view candidate, Characters& characters) {
    int numbers = 0;
    characters.forEach(candidate, [&](std::u16string_view character) {
        if (isNumber(character)) ++numbers;
        return numbers <= 15; // one more than the limit is enough to know
    });
    if (numbers < 7 || numbers > 15) return false;
    if (isDateLike(candidate)) return false;

    int dots = 0;
    bool hasSeparator = false;
    characters.forEach(candidate, [&](std::u16string_view character) {
        if (character == u".") ++dots;
        if (character == u" " || character == u"-" || character == u"(" || character == u")" || character == u"\t")
            hasSeparator = true;
        return true;
    });
    // One dot and nothing else between the digits reads as a decimal number, such as a price.
    return dots != 1 || hasSeparator;
}

// ---- Searching

bool isLocalPartCharacter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'.' || unit == u'_' || unit == u'%' || unit == u'+' || unit == u'-';
}

std::optional<TextRange> matchedRange(const icu::RegexMatcher& matcher, std::size_t textLength, UErrorCode& status) {
    const std::int64_t start = matcher.start64(status);
    const std::int64_t end = matcher.end64(status);
    if (U_FAILURE(status) || start < 0 || end < start || static_cast<std::uint64_t>(end) > textLength)
        return std::nullopt;
    return TextRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

// The e-mail matches of text, left to right; see the note at the top of the file.
template <typename Found>
void searchEmails(std::u16string_view text, const icu::UnicodeString& input, Found found) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(patterns().email->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return;
    std::size_t resumeAt = 0; // where a plain search would go on after the previous match
    for (std::size_t at = text.find(u'@'); at != std::u16string_view::npos; at = text.find(u'@', at + 1)) {
        std::size_t start = at;
        while (start > resumeAt && isLocalPartCharacter(text[start - 1])) --start;
        if (start == at) continue;
        if (!matcher->lookingAt(static_cast<std::int64_t>(start), status)) {
            if (U_FAILURE(status)) return;
            continue;
        }
        const std::optional<TextRange> range = matchedRange(*matcher, text.size(), status);
        if (!range) return;
        found(*range);
        resumeAt = range->end;
        at = range->end - 1; // the domain holds no "@": the next one is at or after the match's end
    }
}

// Every match of pattern in input, left to right and not overlapping.
template <typename Found>
void search(const icu::RegexPattern& pattern, std::u16string_view text, const icu::UnicodeString& input, Found found) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher) return;
    // find() is false at the end of the text and on an error; either way the search ends.
    while (matcher->find(status)) {
        const std::optional<TextRange> range = matchedRange(*matcher, text.size(), status);
        if (U_FAILURE(status)) return;
        if (range) found(*range);
    }
}

// The findings so far, sorted by start and pairwise disjoint, so their ends
// are sorted too and one binary search tells whether a range overlaps any.
bool overlapsAny(const std::vector<SensitiveMatch>& found, const TextRange& range) {
    const auto first = std::partition_point(
        found.begin(), found.end(), [&](const SensitiveMatch& match) { return match.range.end <= range.start; });
    return first != found.end() && first->range.overlaps(range);
}

// Adds one kind's findings (themselves sorted and disjoint) to the sorted list.
void merge(std::vector<SensitiveMatch>& found, std::vector<SensitiveMatch>&& added) {
    const auto middle = static_cast<std::ptrdiff_t>(found.size());
    found.insert(found.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    std::inplace_merge(found.begin(), found.begin() + middle, found.end(),
                       [](const SensitiveMatch& a, const SensitiveMatch& b) { return a.range.start < b.range.start; });
}

} // namespace

// ---- SensitiveKind

std::optional<SensitiveKind> SensitiveKind::fromRawValue(std::string_view raw) noexcept {
    for (SensitiveKind kind : cases)
        if (kind.rawValue() == raw) return kind;
    return std::nullopt;
}

std::span<const SensitiveKind> SensitiveKind::allCases() noexcept { return cases; }
std::string_view SensitiveKind::rawValue() const noexcept { return rawValues[static_cast<std::size_t>(value_)]; }

// ---- SensitiveDataDetector

std::vector<SensitiveMatch> SensitiveDataDetector::matches(std::u16string_view text,
                                                           const std::unordered_set<SensitiveKind>& kinds) {
    text = clamped(text);
    std::vector<SensitiveMatch> found;
    if (text.empty() || kinds.empty()) return found;

    const icu::UnicodeString input = alias(text);
    const auto slice = [&](const TextRange& range) { return text.substr(range.start, range.length()); };
    Characters characters;

    // E-mail addresses are never rejected, and their matches cannot overlap each other.
    if (kinds.contains(SensitiveKind::email)) {
        searchEmails(text, input, [&](const TextRange& range) {
            found.push_back({SensitiveKind::email, range, std::u16string(slice(range))});
        });
    }

    if (kinds.contains(SensitiveKind::cardNumber)) {
        std::vector<SensitiveMatch> cards;
        search(*patterns().card, text, input, [&](const TextRange& range) {
            if (overlapsAny(found, range)) return;
            const std::u16string_view candidate = slice(range);
            std::u16string digits;
            std::size_t count = 0;
            characters.forEach(candidate, [&](std::u16string_view character) {
                if (isNumber(character)) {
                    digits += character;
                    ++count;
                }
                return true;
            });
            if (count < 13 || count > 19 || !luhnIsValid(digits, characters)) return;
            cards.push_back({SensitiveKind::cardNumber, range, std::u16string(candidate)});
        });
        merge(found, std::move(cards));
    }

    if (kinds.contains(SensitiveKind::phone)) {
        std::vector<SensitiveMatch> phones;
        search(*patterns().phone, text, input, [&](const TextRange& range) {
            if (overlapsAny(found, range)) return;
            const std::u16string_view candidate = slice(range);
            if (isPlausiblePhone(candidate, characters))
                phones.push_back({SensitiveKind::phone, range, std::u16string(candidate)});
        });
        merge(found, std::move(phones));
    }
    return found;
}

std::vector<SensitiveMatch> SensitiveDataDetector::matches(std::u16string_view text) {
    static const std::unordered_set<SensitiveKind> all(cases.begin(), cases.end());
    return matches(text, all);
}

bool SensitiveDataDetector::luhnIsValid(std::u16string_view text) {
    if (text.size() != clamped(text).size()) return false; // beyond what ICU can walk
    Characters characters;
    return ::luhnIsValid(text, characters);
}
