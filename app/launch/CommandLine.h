#pragma once

#include <string>
#include <vector>

// What the command line asks the process to do. Parsing happens before any
// Qt object exists, so that the modes that need no display never touch one.
struct CommandLine {
    enum class Action {
        launch,              // the tray program (files, if any, open in it)
        unregisterLoginItem, // remove the autostart entry and exit 0
        measureActivation,   // run the activation benchmark instead of the launch steps
        printVersion,
        printHelp,
        usageError
    };

    Action action = Action::launch;
    std::string usageProblem;       // for usageError: what was wrong, in a few words
    std::vector<std::string> files; // plain arguments, in order
    std::string captureMode;        // --capture MODE: a capture mode's identifier
    bool showToolbar = false;       // --toolbar
    bool atLogin = false;           // --at-login: started by the desktop's autostart entry, not a person

    // The exit status of a start that handed a capture to a running
    // instance busy with another, which refused it.
    static constexpr int busyStatus = 3;
    // What such a start says before it exits with busyStatus.
    static constexpr const char* busyMessage =
        "the running instance is busy with a capture; the request was not carried out";

    static CommandLine parse(const std::vector<std::string>& arguments);
    static std::string usage(const std::string& program);
    static std::string help(const std::string& program);
};
