#include "app/shell/CommandLine.h"

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine result;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            result.files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--version") {
            if (result.action == Action::launch) result.action = Action::printVersion;
        } else if (argument == "--help" || argument == "-h") {
            if (result.action == Action::launch) result.action = Action::printHelp;
        } else {
            result.action = Action::usageError;
            result.unknownOption = argument;
            return result;
        }
    }
    return result;
}

std::string CommandLine::usage(const std::string& program) {
    return "usage: " + program + " [--version] [--help] [FILE...]";
}
