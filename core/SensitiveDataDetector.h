#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/TextRange.h"

// What the detector can find. The raw values are stable identifiers: never rename them.
class SensitiveKind {
public:
    enum Value : std::uint8_t {
        email,
        phone,
        cardNumber
    };

    constexpr SensitiveKind(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<SensitiveKind> fromRawValue(std::string_view raw) noexcept;
    static std::span<const SensitiveKind> allCases() noexcept;

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }

private:
    Value value_;
};

template <>
struct std::hash<SensitiveKind> {
    std::size_t operator()(SensitiveKind kind) const noexcept { return static_cast<std::size_t>(kind); }
};

// One finding: its kind, where it is (UTF-16 offsets into the analysed text)
// and the matched characters exactly as they appear there, separators included.
struct SensitiveMatch {
    SensitiveKind kind;
    TextRange range;
    std::u16string text;

    friend bool operator==(const SensitiveMatch&, const SensitiveMatch&) = default;
};

// Finds e-mail addresses, phone numbers and payment-card numbers in a line of
// text so that the editor can black them out. Regular expressions propose
// candidates; digit counts, the Luhn checksum and a date-shape test then drop
// dates, prices and long numbers that the patterns alone would flag.
//
// Pure functions, safe to call from any thread at the same time. Texts longer
// than INT32_MAX UTF-16 units (ICU's index type) are searched up to that length,
// and luhnIsValid is false for them.
namespace SensitiveDataDetector {

// The findings of the requested kinds, sorted by range start and never
// overlapping. E-mail addresses are searched first, then card numbers, then
// phone numbers; a later candidate that overlaps an earlier finding is dropped,
// so an address or a card number wins over a phone number in the same digits.
std::vector<SensitiveMatch> matches(std::u16string_view text, const std::unordered_set<SensitiveKind>& kinds);

// All kinds.
std::vector<SensitiveMatch> matches(std::u16string_view text);

// The Luhn checksum over the whole-number values of the text's characters.
// False when a character has no whole-number value or there are fewer than two.
bool luhnIsValid(std::u16string_view text);

} // namespace SensitiveDataDetector
