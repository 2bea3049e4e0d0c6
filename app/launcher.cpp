// The `glimmerframe` command. A later start (the desktop runs one on each press of its shortcut)
// hands its request to the running instance from here, in a process that loads nothing but the C
// and C++ runtimes; every other start becomes the program itself (main.cpp), installed beside
// this command, in the same process, with the same arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/launch/BusHandOver.h"
#include "app/launch/CommandLine.h"
#include "app/services/InstanceName.h"
#include "platform/SystemLog.h"

namespace {

// Where the program lies, seen from this command's folder: in a build tree, and as installed.
const char* const programInBuildTree = "libexec/glimmerframe";
const char* const programInstalled = GLIMMERFRAME_PROGRAM_FROM_BINDIR;

std::string ownPath() {
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

// The request a later start carries, as SingleInstance serves it; nothing when the whole program
// must run (it has files to open, or is no start at all).
std::vector<BusHandOver::Call> handedOverCalls(const CommandLine& commandLine) {
    if (commandLine.action != CommandLine::Action::launch || !commandLine.files.empty()) return {};
    std::vector<BusHandOver::Call> calls;
    if (!commandLine.captureMode.empty()) calls.push_back({InstanceName::captureMethod, commandLine.captureMode});
    if (commandLine.showToolbar) calls.push_back({InstanceName::showToolbarMethod, std::nullopt});
    if (calls.empty()) calls.push_back({InstanceName::reopenMethod, std::nullopt});
    return calls;
}

} // namespace

int main(int argc, char* argv[]) {
    const CommandLine commandLine = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (const auto calls = handedOverCalls(commandLine); !calls.empty() && address && *address) {
        const BusHandOver::Answer answer =
            BusHandOver::send(address, InstanceName::service, InstanceName::path, calls, InstanceName::answerTimeoutMs);
        switch (answer.outcome) {
        case BusHandOver::Outcome::taken:
            return 0;
        case BusHandOver::Outcome::refused:
            std::fprintf(stderr, "glimmerframe: %s\n", CommandLine::busyMessage);
            return CommandLine::busyStatus;
        case BusHandOver::Outcome::failed:
            SystemLog::write("the running instance did not answer: " + answer.error);
            return 1;
        case BusHandOver::Outcome::notRunning:
        case BusHandOver::Outcome::unreachable:
            break; // this start becomes the running instance (or the program hands over itself)
        }
    }

    const std::string self = ownPath();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    for (const char* relative : {programInBuildTree, programInstalled}) {
        const std::string program = folder + relative;
        if (folder.empty() || ::access(program.c_str(), X_OK) != 0) continue;
        // The program names this command, not itself, where a desktop is to run it again.
        ::setenv("GLIMMERFRAME_COMMAND", self.c_str(), 1);
        ::execv(program.c_str(), argv);
        std::fprintf(stderr, "glimmerframe: could not start %s: %s\n", program.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "glimmerframe: the program is missing beside %s (%s or %s)\n", self.c_str(),
                 programInBuildTree, programInstalled);
    return 1;
}
