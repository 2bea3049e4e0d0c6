/*
 * Checks that version strings turn into build numbers and that the feedback mailto link decodes
 * back to the intended subject and body. Two helpers, percentDecoded and parsed, read the link the
 * way a mail client would. This lets the test compare decoded values instead of one exact encoded
 * string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/GlimmerframeVersion.h"
#include "core/PlatformWords.h"
#include "core/SupportEmail.h"

namespace {

// Returns −1 for any non-hex character, so the caller can detect a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What a mail client does with a query value: "%XX" becomes the byte XX; a
// malformed escape is a test failure.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must exist: i + 2 must be a valid index, so a trailing "%4" counts as
        // malformed.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            ADD_FAILURE() << "malformed escape at " << i << " in " << text;
            return out;
        }
        // For example, "%2B" gives 2 × 16 + 11 = 43, which is '+'.
        out += static_cast<char>(high * 16 + low);
        // Skips the two hex digits; the loop's ++i then moves past the escape.
        i += 2;
    }
    return out;
}

// Splits "mailto:address?name=value&name=value" the way a mail client does.
struct MailLocation {
    std::string address;
    std::vector<std::pair<std::string, std::string>> items;
};

MailLocation parsed(std::string_view url) {
    MailLocation location;
    EXPECT_TRUE(url.starts_with("mailto:")) << url;
    // The EXPECT above does not stop the test, so min keeps remove_prefix from going past the end
    // of a short url.
    url.remove_prefix(std::min(url.size(), std::string_view("mailto:").size()));
    const std::size_t question = url.find('?');
    location.address = percentDecoded(url.substr(0, question));
    if (question == std::string_view::npos) return location;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const std::size_t equals = item.find('=');
        // Items are split on '&' before decoding, so an encoded "%26" stays inside its value. An
        // item without '=' gets an empty value.
        location.items.emplace_back(percentDecoded(item.substr(0, equals)),
                                    equals == std::string_view::npos ? "" : percentDecoded(item.substr(equals + 1)));
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return location;
}

} // namespace

TEST(GlimmerframeVersion, BuildNumber) {
    // The rows fit major × 10000 + minor × 100 + patch, with each piece 0…99. For example, "10.2"
    // gives 100200, while "1.100" and a fourth piece are rejected.
    const std::vector<std::pair<std::string_view, std::optional<int>>> cases{
        {"1.0.1", 10001},
        {"10.2", 100200},
        {"2.5", 20500},
        {"3", 30000},
        {"99.99.99", 999999},
        {"0.0.0", 0},
        // Empty pieces are dropped.
        {"1..2", 10200},
        {".5", 50000},
        {"1.2.", 10200},
        // A piece is a plain integer: a sign is allowed, leading zeros cannot overflow.
        {"+1.-0.007", 10007},
        {"000000000000000000000000000001.2", 10200},
        {"1.2.3.4", std::nullopt},
        {"1.100", std::nullopt},
        {"1.-1", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"1.2a", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.+", std::nullopt},
        {"1.2-beta", std::nullopt},
        {"١.٢", std::nullopt}, // only ASCII digits
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(GlimmerframeVersion::buildNumber(text), expected) << text;
    // The app's own version string must produce a build number.
    EXPECT_TRUE(GlimmerframeVersion::buildNumber(GlimmerframeVersion::string)) << GlimmerframeVersion::string;
}

TEST(SupportEmail, FeedbackLocationDecodesToTheBody) {
    // The arguments contain '+', '&', '#', '=', '%', spaces and a non-ASCII dash, each of which
    // must survive encoding.
    const std::string url = SupportEmail::feedbackURL("2.0+beta", "42 & more", "Debian 12 – x86_64 #1 a=b 50%");

    // Everything a mail client might read differently is encoded.
    EXPECT_NE(url.find("%2B"), std::string::npos);
    // Every byte must be printable ASCII. A raw '+' could be read as a space by form decoding, and
    // '#' would start a fragment.
    for (char c : url) {
        EXPECT_TRUE(c > ' ' && c < 0x7F) << "raw byte " << static_cast<int>(static_cast<unsigned char>(c));
        EXPECT_NE(c, '+');
        EXPECT_NE(c, '#');
    }

    const MailLocation location = parsed(url);
    EXPECT_EQ(location.address, SupportEmail::address);
    ASSERT_EQ(location.items.size(), 2u) << url;
    EXPECT_EQ(location.items[0], (std::pair<std::string, std::string>{"subject", "[Glimmerframe] Feedback"}));
    EXPECT_EQ(location.items[1].first, "body");
    EXPECT_EQ(location.items[1].second, "\n\n----\nPlease describe what happened or what you'd like above this line.\n"
                                        "App: Glimmerframe 2.0+beta (42 & more)\n" +
                                            std::string(PlatformWords::feedbackOSLabel) +
                                            "Debian 12 – x86_64 #1 a=b 50%");
}
