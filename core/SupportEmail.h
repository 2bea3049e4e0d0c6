#pragma once

#include <string>
#include <string_view>

#include "core/BuildConfig.h"

struct SupportEmail {
    // Where feedback goes; fixed when the program is configured.
    static inline const std::string address = BuildConfig::supportEmail;

    // The "mailto:" location that "Send Feedback…" opens: a mail to `address`
    // with a fixed subject and a body that ends with the program's version and
    // build and the operating system's description under a separator line.
    // The arguments are UTF-8; every character that a mail client could read
    // differently (line breaks, blanks, "&", "=", "#", "+", non-ASCII) is
    // percent-encoded.
    static std::string feedbackURL(std::string_view version, std::string_view build, std::string_view osDescription);
};
