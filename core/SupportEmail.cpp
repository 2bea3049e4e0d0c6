#include "core/SupportEmail.h"

#include "core/PlatformWords.h"

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Left as they are in a query item's name or value: the unreserved characters
// and the sub-delimiters that mean nothing inside a query item. "&", "=" and
// "+" are encoded too, since mail clients split on the first two and may read
// the last as a blank.
bool isQueryItemSafe(char c) {
    return isUnreserved(c) || std::string_view("!$'()*,;").find(c) != std::string_view::npos;
}

// Left as they are in the address part of a mailto location (RFC 6068 "qchar"):
// every character of an ordinary address, but not "?", "#", "%", "&", "=" or "/".
bool isAddressSafe(char c) {
    return isUnreserved(c) || std::string_view("!$'()*+,;:@").find(c) != std::string_view::npos;
}

template <typename Safe>
void appendEncoded(std::string& out, std::string_view text, Safe safe) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        if (safe(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
}

} // namespace

std::string SupportEmail::feedbackURL(std::string_view version, std::string_view build,
                                      std::string_view osDescription) {
    std::string body = "\n\n----\nPlease describe what happened or what you'd like above this line.\n";
    body.append("App: Glimmerframe ").append(version).append(" (").append(build).append(")\n");
    body.append(PlatformWords::feedbackOSLabel).append(osDescription);

    std::string url = "mailto:";
    appendEncoded(url, address, isAddressSafe);
    url += "?subject=";
    appendEncoded(url, "[Glimmerframe] Feedback", isQueryItemSafe);
    url += "&body=";
    appendEncoded(url, body, isQueryItemSafe);
    return url;
}
