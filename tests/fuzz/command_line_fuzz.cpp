// The command line parser on arbitrary arguments (NUL separates them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/launch/CommandLine.h"
#include "core/CaptureMode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] == 0)
            arguments.emplace_back();
        else
            arguments.back() += char(data[at]);
    }
    const CommandLine line = CommandLine::parse(arguments);
    // What a parse promises whatever it was given.
    if (line.action == CommandLine::Action::usageError && line.usageProblem.empty()) std::abort();
    if (!line.captureMode.empty() && !CaptureMode::fromRawValue(line.captureMode)) std::abort();
    if (line.files.size() > arguments.size()) std::abort();
    if (CommandLine::usage(arguments.front()).rfind("usage: ", 0) != 0) std::abort();
    return 0;
}
