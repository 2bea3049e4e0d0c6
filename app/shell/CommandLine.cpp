/*
 * Turns the program's arguments into one action plus the files to open, and builds the usage and
 * help text printed for them. Parsing is a single pass in which the action starts as launch and is
 * replaced by the options met, and an unknown option ends the pass at once.
 */
#include "app/shell/CommandLine.h"

#include <algorithm>

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine result;
    // Unregistering wins over everything else on the line, whatever it holds.
    if (std::find(arguments.begin(), arguments.end(), "--unregister-login-item") != arguments.end()) {
        // The search covers the whole line, even words after "--", so "a.png --
        // --unregister-login-item" still unregisters.
        result.action = Action::unregisterLoginItem;
        return result;
    }
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // A lone "-" counts as a file, and after "--" every word does, even "--help".
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            result.files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--measure-activation") {
            result.action = Action::measureActivation;
        } else if (argument == "--version") {
            // Version and help only replace launch, so the first of them wins and neither undoes
            // --measure-activation: "--help --version" prints help.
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
    return "usage: " + program + " [--version] [--help] [--measure-activation] [--unregister-login-item] [FILE...]";
}

std::string CommandLine::help(const std::string& program) {
    return usage(program) +
           "\n\n"
           "Glimmerframe takes screenshots and screen recordings from the tray.\n"
           "  FILE...                  open images in the editor, movies in the player\n"
           "  --measure-activation     time how fast the capture toolbar opens, then exit\n"
           "  --unregister-login-item  stop starting at login, then exit\n"
           "  --version                print the version\n"
           "  --help                   print this help\n";
}
