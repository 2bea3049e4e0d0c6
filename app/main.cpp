#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include "app/capture/ActivationBenchmark.h"
#include "app/capture/CaptureCoordinator.h"
#include "app/editor/EditorWindows.h"
#include "app/launch/AppDelegate.h"
#include "app/launch/CommandLine.h"
#include "app/launch/HeldRequests.h"
#include "app/launch/RecordingWiring.h"
#include "app/recording/GifExportJob.h"
#include "app/recording/RecordingFlow.h"
#include "app/recording/RecordingResultWindowController.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/CaptureWarmUp.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/services/Permissions.h"
#include "app/services/Screen.h"
#include "app/services/SettingsRestoreTokenStore.h"
#include "app/services/SingleInstance.h"
#include "app/services/SymbolIcons.h"
#include "app/tray/SettingsView.h"
#include "app/tray/SettingsWindowController.h"
#include "core/GlimmerframeVersion.h"
#include "platform/Autostart.h"
#include "platform/Memory.h"
#include "platform/PlatformLoader.h"
#include "platform/SystemLog.h"
#include "platform/portal/PortalPermissions.h"

namespace {

// A second instance may run in another folder: hand it absolute paths, as
// the bytes they are (a file name need not be UTF-8).
QList<QByteArray> absolutePaths(const std::vector<std::string>& files) {
    QList<QByteArray> paths;
    for (const std::string& file : files) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(file, error);
        paths << QByteArray::fromStdString(error ? file : absolute.lexically_normal().native());
    }
    return paths;
}

// Qt's own warnings are diagnostics of this program too: they go where ours go.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg) return;
    SystemLog::write("Qt: " + message.toStdString());
    if (type == QtFatalMsg) std::abort();
}

// Opens each movie in its result window (one per movie; a file that went missing is noted, the
// window says what is wrong with a file that is there but does not play).
void openResultWindows(const QList<QByteArray>& localPaths, AppSettings& settings) {
    for (const QByteArray& localPath : localPaths) {
        const QString path = QFile::decodeName(localPath);
        if (!QFileInfo(path).isFile()) {
            SystemLog::write("no movie at " + path.toStdString() + " to play");
            continue;
        }
        RecordingResultWindowController::show(path, settings, gifExporterJob());
    }
}

// How a start whose request went to the running instance (or could not) ends; nothing when
// this process is the instance and goes on.
std::optional<int> exitStatusAfter(SingleInstance::Role role) {
    switch (role) {
    case SingleInstance::Role::forwarded:
        return 0;
    case SingleInstance::Role::failed:
        return 1;
    case SingleInstance::Role::busy:
        std::fprintf(stderr, "glimmerframe: %s\n", CommandLine::busyMessage);
        return CommandLine::busyStatus;
    case SingleInstance::Role::primary:
    case SingleInstance::Role::alone:
        break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
        std::fprintf(stderr, "glimmerframe: %s\n%s\n", commandLine.usageProblem.c_str(),
                     CommandLine::usage(program).c_str());
        return 2;
    case CommandLine::Action::launch:
    case CommandLine::Action::measureActivation:
        break;
    }
    // Started by the glimmerframe command: that command, not this program, is what a desktop is
    // to run again (at login, on its shortcut). Not passed on to what this program starts.
    if (const char* command = std::getenv("GLIMMERFRAME_COMMAND")) {
        SettingsView::setLoginItemProgram(QFile::decodeName(command));
        ::unsetenv("GLIMMERFRAME_COMMAND");
    }
    Memory::configureAllocator(); // before Qt starts any thread

    // A Wayland session runs the toolkit on Wayland, with the desktop portal's backend.
    PlatformLoader::chooseToolkitPlatform();
    // Qt aborts with several lines of advice when it cannot reach the display
    // server; look first and say it in one line instead.
    if (const std::string problem = PlatformLoader::displayProblem(); !problem.empty()) {
        std::fprintf(stderr, "glimmerframe: %s\n", problem.c_str());
        return 1;
    }

    qInstallMessageHandler(logQtMessage);
    SingleInstance::Request request;
    request.files = absolutePaths(commandLine.files);
    request.captureMode = QString::fromStdString(commandLine.captureMode);
    request.showToolbar = commandLine.showToolbar;
    // A later start (the desktop's shortcut runs one on each press) hands its request to the
    // running instance before building the toolkit, which costs more than the hand-over.
    if (commandLine.action == CommandLine::Action::launch) {
        std::optional<SingleInstance::Role> handedOver;
        {
            QCoreApplication bare(argc, argv);
            handedOver = SingleInstance::handOver(request);
        }
        if (handedOver) {
            if (const std::optional<int> status = exitStatusAfter(*handedOver)) return *status;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glimmerframe"));
    QApplication::setOrganizationName(QStringLiteral("quorvex"));
    // The installed desktop entry: panels and docks find our icon and name through it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvex.Glimmerframe"));
    QApplication::setApplicationVersion(QString::fromStdString(GlimmerframeVersion::string));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(SymbolIcons::applicationIcon());

    // The desktop, once, for the whole run (destroyed before the application
    // object, whose connection it uses). On X11 window pictures are kept from
    // the moment the capture service connects: at start, not at the first
    // capture; a start that only hands its request over does without.
    std::unique_ptr<PlatformBackend> platform;
    const auto connectToDesktop = [&platform] {
        platform = PlatformLoader::create();
        Screen::setDisplaySource(&platform->screenCaptureService());
        return &platform->screenCaptureService();
    };

    if (commandLine.action == CommandLine::Action::measureActivation) {
        ScreenCaptureService* service = connectToDesktop();
        QTimer::singleShot(0, [service] { ActivationBenchmark::run(*service, 7); });
        return QApplication::exec();
    }

    SingleInstance instance;
    if (const std::optional<int> status = exitStatusAfter(instance.start(request))) return *status;

    ScreenCaptureService& captureService = *connectToDesktop();
    // What the settings window and the alerts say about screen capture on this desktop.
    {
        Permissions::DesktopWords words = Permissions::desktopWords();
        if (platform->name() == QLatin1String("portal")) {
            words.available = PortalPermissions::available();
            words.unavailable = PortalPermissions::unavailable();
            words.help = PortalPermissions::help();
            words.refused = PortalPermissions::refusedTitle();
            words.refusedAdvice = PortalPermissions::refusedAdvice();
            words.settingsButton = PortalPermissions::askAgainButton();
            words.openSettings = [] {
                PortalPermissions::forgetScreenshotAnswer(
                    QDBusConnection::sessionBus(), qApp, [](const QString& error) {
                        if (!error.isEmpty()) return SystemLog::write(error.toStdString());
                        SystemLog::write(
                            "the desktop's answer to screenshots was forgotten: it asks at the next capture");
                        Permissions::lastKnownScreenCapture().reset();
                    });
            };
            // The desktop's own shortcut stands in where its portal binds none.
            SettingsView::setOffersDesktopBinding(true);
        }
        words.sessionProblem = PlatformLoader::sessionProblem();
        Permissions::setDesktopWords(std::move(words));
        for (const QString& reason : platform->unavailable())
            SystemLog::write("not available: " + reason.toStdString());
    }
    // The program's services, built once and handed down by reference.
    AppSettings settings(AppSettings::userDomainFile(), AppSettings::userFormerDomainFile());
    // Where a desktop that asks before recording keeps the answer (the portal's restore token).
    // The store is let go of before the settings (a recording has ended by then).
    captureService.useRestoreTokenStore(std::make_shared<SettingsRestoreTokenStore>(settings));
    const auto forgetTokenStore = qScopeGuard([&captureService] { captureService.useRestoreTokenStore(nullptr); });
    FileRouter files;
    Notifier notifier(QDBusConnection::sessionBus(), files);
    MainMenu menu;
    // The features on them.
    EditorWindows editors(settings, menu);
    CaptureDelivery delivery(settings, notifier);
    CaptureCoordinator coordinator(settings, delivery, captureService, platform->windowSystem());
    // What the first capture would pay, paid once start-up is over.
    CaptureWarmUp warmUp(captureService);
    // Destroyed before the coordinator and the delivery: a recording still running then is finished.
    RecordingFlow recording(settings, delivery, captureService, platform->windowSystem());
    RecordingWiring::handOver(coordinator, recording);
    SettingsWindowController settingsWindow(settings, menu);
    AppDelegate delegate(settings, menu, notifier, files);
    delegate.setGlobalShortcut(platform->globalShortcut());

    // Captures, files opened with the program, the tray's "Open Image in
    // Editor…" and clicks on a screenshot's notification open in the editor.
    delivery.setEditorOpener([&editors](const QImage& image, double pixelScale, const QString& savedPath,
                                        const std::optional<Screen>& screen) {
        editors.presentCapture(image, pixelScale, savedPath, screen);
    });
    // Movies (a finished recording, a click on "Recording saved", a movie handed to the program)
    // open in their result window.
    delivery.setMovieOpener(
        [&settings](const QString& path) { RecordingResultWindowController::show(path, settings, gifExporterJob()); });
    files.setHandlers([&settings](const QList<QByteArray>& paths) { openResultWindows(paths, settings); },
                      [&editors](const QList<QByteArray>& paths) { editors.openLocal(paths); });
    const auto capture = [&coordinator](const QString& identifier) {
        // Anything on the session bus can send this: only known modes count.
        if (const auto mode = CaptureMode::fromRawValue(identifier.toStdString()))
            coordinator.start(*mode, /*fromMenu=*/true);
        else
            SystemLog::write("ignored a request to capture in unknown mode " + identifier.toStdString());
    };
    const auto showToolbar = [&coordinator] { coordinator.start(std::nullopt, /*fromMenu=*/false); };

    // The tray's menu starts captures (or, while recording, stops the recording); a click on the
    // tray icon while recording stops it too.
    StatusItemController::Actions statusActions;
    statusActions.startCapture = [&coordinator](std::optional<CaptureMode> mode, bool fromMenu) {
        coordinator.start(mode, fromMenu);
    };
    statusActions.stopRecording = [&recording] { recording.stopRecording(); };
    delegate.setStatusItemActions(std::move(statusActions));
    delegate.setStatusItemCreated([&recording, &settingsWindow](StatusItemController* tray) {
        RecordingWiring::showLooks(recording, *tray);
        // The tool tip names the desktop's shortcut as the settings window left it.
        QObject::connect(&settingsWindow, &SettingsWindowController::desktopBindingChanged, tray,
                         &StatusItemController::readDesktopBinding);
    });
    QObject::connect(&platform->globalShortcut(), &GlobalShortcut::pressed, &coordinator,
                     &CaptureCoordinator::hotkeyPressed);
    // What a later start asks for waits while a capture is in progress; it
    // is released on a later turn, once the session's own event is handled.
    HeldRequests held([&coordinator] { return !coordinator.isIdle(); });
    // A capture asked for during another is refused, and its sender told so.
    instance.setBusy([&coordinator] { return !coordinator.isIdle(); });
    QObject::connect(&coordinator, &CaptureCoordinator::becameIdle, &held, &HeldRequests::release,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &held,
                     [&held, &delegate] { held.run([&delegate] { delegate.reopen(); }); });
    QObject::connect(&instance, &SingleInstance::openFilesRequested, &held,
                     [&held, &delegate](const QList<QByteArray>& paths) {
                         held.run([&delegate, paths] { delegate.openFiles(paths); });
                     });
    QObject::connect(&instance, &SingleInstance::captureRequested, &held,
                     [&held, capture](const QString& mode) { held.run([capture, mode] { capture(mode); }); });
    QObject::connect(&instance, &SingleInstance::toolbarRequested, &held,
                     [&held, showToolbar] { held.run(showToolbar); });
    // A command's capture comes first: a first launch's settings window waits until that
    // capture flow is over, so that it is neither in the picture nor takes the keyboard.
    const bool carriesCommand = !request.captureMode.isEmpty() || request.showToolbar;
    delegate.setStartedByPerson(!commandLine.atLogin && !carriesCommand && request.files.isEmpty());
    if (carriesCommand) {
        delegate.holdFirstLaunch();
        QObject::connect(&coordinator, &CaptureCoordinator::becameIdle, &delegate, &AppDelegate::releaseFirstLaunch);
    }
    QTimer::singleShot(0, &delegate, [&delegate, &coordinator, request, capture, showToolbar, carriesCommand] {
        delegate.applicationDidFinishLaunching();
        if (!request.files.isEmpty()) delegate.openFiles(request.files);
        if (!request.captureMode.isEmpty()) capture(request.captureMode);
        if (request.showToolbar) showToolbar();
        // A command that started nothing (an unknown mode) leaves nothing to wait for.
        if (carriesCommand && coordinator.isIdle()) delegate.releaseFirstLaunch();
    });
    warmUp.start(1000);
    return QApplication::exec();
}
