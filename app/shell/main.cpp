#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <xcb/xcb.h>

#include "app/shell/CommandLine.h"
#include "core/GlimmerframeVersion.h"

namespace {

// Qt aborts with several lines of advice when it cannot reach the X server;
// look first and say it in one line instead.
std::string displayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string_view(platform).substr(0, 3) != "xcb") return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "no display to run on (DISPLAY is not set)";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return std::string("cannot open display ") + display;
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "glimmerframe";
    const CommandLine commandLine = CommandLine::parse(arguments);

    switch (commandLine.action) {
    case CommandLine::Action::printVersion:
        std::printf("Glimmerframe %s\n", GlimmerframeVersion::string.c_str());
        return 0;
    case CommandLine::Action::printHelp:
        std::printf("%s\n", CommandLine::usage(program).c_str());
        return 0;
    case CommandLine::Action::usageError:
        std::fprintf(stderr, "glimmerframe: unknown option %s\n%s\n", commandLine.unknownOption.c_str(),
                     CommandLine::usage(program).c_str());
        return 2;
    case CommandLine::Action::launch:
        break;
    }

    if (const std::string problem = displayProblem(); !problem.empty()) {
        std::fprintf(stderr, "glimmerframe: %s\n", problem.c_str());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glimmerframe"));
    QApplication::setApplicationVersion(QString::fromStdString(GlimmerframeVersion::string));
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
