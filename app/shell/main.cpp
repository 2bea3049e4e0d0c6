/*
 * Handles the options that only print or unregister without starting Qt, checks the X display,
 * then either forwards the request to an instance already running or becomes that instance and
 * runs the event loop. The launch sequence and the files named run on the loop's first turn. Later
 * starts reach the same delegate through the single-instance signals.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <xcb/xcb.h>

#include "app/shell/AppDelegate.h"
#include "app/shell/CommandLine.h"
#include "app/shell/SingleInstance.h"
#include "core/GlimmerframeVersion.h"
#include "platform/Autostart.h"
#include "platform/SystemLog.h"

namespace {

// Qt aborts with several lines of advice when it cannot reach the X server;
// look first and say it in one line instead.
std::string displayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Another platform plugin was asked for (wayland, say), so no X check applies and nothing is
    // reported.
    if (platform && *platform && std::string_view(platform).substr(0, 3) != "xcb") return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "no display to run on (DISPLAY is not set)";
    // A null name makes xcb use DISPLAY. xcb_connect returns an object even on failure, so it is
    // checked with xcb_connection_has_error and disconnected either way.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return std::string("cannot open display ") + display;
    return {};
}

// A second instance may run in another folder: hand it absolute paths.
QStringList absolutePaths(const std::vector<std::string>& files) {
    QStringList paths;
    for (const std::string& file : files) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(file, error);
        // lexically_normal drops . and .. parts: "../shots/a.png" run from /home/u/work becomes
        // /home/u/shots/a.png. A path that cannot be made absolute is passed on as given.
        paths << QString::fromStdString(error ? file : absolute.lexically_normal().string());
    }
    return paths;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // argc can be zero, leaving argv[0] absent; the fixed name then appears in the usage text.
    const std::string program = argc > 0 ? argv[0] : "glimmerframe";
    const CommandLine commandLine = CommandLine::parse(arguments);

    switch (commandLine.action) {
    case CommandLine::Action::unregisterLoginItem:
        Autostart::disable(); // every error is ignored
        return 0;
    case CommandLine::Action::printVersion:
        std::printf("Glimmerframe %s\n", GlimmerframeVersion::string.c_str());
        return 0;
    case CommandLine::Action::printHelp:
        std::printf("%s", CommandLine::help(program).c_str());
        return 0;
    case CommandLine::Action::usageError:
        std::fprintf(stderr, "glimmerframe: unknown option %s\n%s\n", commandLine.unknownOption.c_str(),
                     CommandLine::usage(program).c_str());
        return 2;
    case CommandLine::Action::launch:
    case CommandLine::Action::measureActivation:
        break;
    }

    // Checked before QApplication is built, which is where Qt would otherwise abort on an
    // unreachable display.
    if (const std::string problem = displayProblem(); !problem.empty()) {
        std::fprintf(stderr, "glimmerframe: %s\n", problem.c_str());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glimmerframe"));
    QApplication::setOrganizationName(QStringLiteral("quorvex"));
    QApplication::setApplicationVersion(QString::fromStdString(GlimmerframeVersion::string));
    // The program lives in the tray, so closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    if (commandLine.action == CommandLine::Action::measureActivation) {
        SystemLog::write("the activation benchmark is not part of this build yet");
        return 1;
    }

    const QStringList files = absolutePaths(commandLine.files);
    SingleInstance instance;
    switch (instance.start(files)) {
    case SingleInstance::Role::forwarded:
        return 0;
    case SingleInstance::Role::failed:
        return 1;
    case SingleInstance::Role::primary:
    case SingleInstance::Role::alone:
        break;
    }

    AppDelegate& delegate = AppDelegate::shared();
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, &AppDelegate::reopen);
    QObject::connect(&instance, &SingleInstance::openFilesRequested, &delegate, &AppDelegate::openFiles);
    // A zero-delay timer runs the launch sequence, then the files named on this start, once exec
    // has the event loop turning.
    QTimer::singleShot(0, &delegate, [&delegate, files] {
        delegate.applicationDidFinishLaunching();
        if (!files.isEmpty()) delegate.openFiles(files);
    });
    return QApplication::exec();
}
