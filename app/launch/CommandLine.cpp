/*
 * Turns the program's arguments into a CommandLine (an action, a capture mode, the toolbar and
 * at-login flags, and files), and makes the usage and help texts. parse() scans once from left to
 * right. The first unknown option or bad capture mode ends the scan with usageError and the
 * problem in words.
 */
#include "app/launch/CommandLine.h"

#include <algorithm>

#include "core/CaptureMode.h"

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine result;
    // Unregistering wins over everything else on the line, whatever it holds.
    if (std::find(arguments.begin(), arguments.end(), "--unregister-login-item") != arguments.end()) {
        result.action = Action::unregisterLoginItem;
        return result;
    }
    bool optionsEnded = false;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::string& argument = *it;
        // A lone "-" is a file because an option needs more than one character, and after "--"
        // every argument is a file.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            result.files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--capture" || argument.rfind("--capture=", 0) == 0) {
            std::string mode;
            // 10 is the length of "--capture=". The separate form takes the next argument even
            // when it starts with '-', so "--capture --toolbar" fails as an unknown mode, while
            // "--capture" at the end fails as needing a mode.
            if (argument != "--capture")
                mode = argument.substr(10);
            else if (std::next(it) != arguments.end())
                mode = *++it;
            if (!CaptureMode::fromRawValue(mode)) {
                result.action = Action::usageError;
                result.usageProblem = mode.empty() ? "--capture needs a mode" : "unknown capture mode \"" + mode + "\"";
                return result;
            }
            // A later --capture replaces an earlier one; parse() does not reject --capture
            // together with --toolbar.
            result.captureMode = mode;
        } else if (argument == "--toolbar") {
            result.showToolbar = true;
        } else if (argument == "--at-login") {
            result.atLogin = true;
        } else if (argument == "--measure-activation") {
            // This overwrites any printVersion or printHelp set before it, and those two apply
            // only while the action is still launch, so "--help --measure-activation" and
            // "--measure-activation --help" both measure.
            result.action = Action::measureActivation;
        } else if (argument == "--version") {
            // Only the first of --version and --help counts: "--version --help" prints the
            // version.
            if (result.action == Action::launch) result.action = Action::printVersion;
        } else if (argument == "--help" || argument == "-h") {
            if (result.action == Action::launch) result.action = Action::printHelp;
        } else {
            // An unknown option stops the scan at once, so nothing after it is read, not even
            // files.
            result.action = Action::usageError;
            result.usageProblem = "unknown option " + argument;
            return result;
        }
    }
    return result;
}

std::string CommandLine::usage(const std::string& program) {
    return "usage: " + program +
           " [--capture MODE | --toolbar] [--version] [--help] [--measure-activation] [--unregister-login-item] "
           "[--at-login] [FILE...]";
}

std::string CommandLine::help(const std::string& program) {
    return usage(program) + "\n\n"
                            "Glimmerframe takes screenshots and screen recordings from the tray.\n"
                            "  FILE...                  open images in the editor, movies in the player\n"
                            "  --capture MODE           capture now, as the tray menu's item for MODE does:\n"
                            "                           rectangle, freeform, window, fullscreen or record\n"
                            "                           (fullscreen takes the screen under the pointer at once)\n"
                            "  --toolbar                open the capture toolbar in the last used mode\n"

                            "  --measure-activation     time how fast the capture toolbar opens, then exit\n"
                            "  --unregister-login-item  stop starting at login, then exit\n"
                            "  --at-login               how the login item starts it: with no tray, show no window\n"
                            "  --version                print the version\n"
                            "  --help                   print this help\n"
                            "The program runs once per session: a later start hands its files and\n"
                            "commands to the running one.\n"
                            "Exit status: 0 done or handed over, 1 failure, 2 usage error, 3 the running\n"
                            "instance was busy with a capture and did not carry out --capture or --toolbar.\n";
}
