#pragma once

#include <functional>
#include <string>
#include <string_view>

// Diagnostic lines of the program. Every line starts with "Glimmerframe: " and
// goes to syslog (journald picks it up) and to standard error. Tests swap the
// sink to read what was logged.
namespace SystemLog {

using Sink = std::function<void(const std::string& line)>;

// Writes "Glimmerframe: " + message. Safe from any thread.
void write(std::string_view message);

// Replaces where lines go; an empty sink restores syslog + stderr.
// Returns the previous sink.
Sink setSink(Sink sink);

} // namespace SystemLog
