// The shell's spine under a private X server and session bus: entry modes,
// the one running instance, window counting and file routing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWidget>

#include "app/launch/AppDelegate.h"
#include "app/launch/BusHandOver.h"
#include "app/launch/CommandLine.h"
#include "app/launch/HeldRequests.h"
#include "app/services/AppActivation.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/services/SingleInstance.h"
#include "platform/Autostart.h"
#include "support/ProgramRun.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"

namespace {

bool serviceIsOwned() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::serviceName);
}

// Runs the program to the end and returns its exit code.
int runToEnd(ProgramRun& run, const QStringList& arguments, const QString& workingDirectory = {}) {
    if (!workingDirectory.isEmpty()) run.process.setWorkingDirectory(workingDirectory);
    run.start(arguments);
    // Spin the loop while waiting: the running instance may be this process.
    if (!waitUntil([&] { return run.process.state() == QProcess::NotRunning; }, 15000)) return -1;
    return run.process.exitStatus() == QProcess::NormalExit ? run.process.exitCode() : -1;
}

} // namespace

TEST(FileRouter, MoviesGoToTheResultWindowEverythingElseToTheEditor) {
    using D = FileRouter::Destination;
    const std::pair<const char*, D> rows[] = {
        {"/a/clip.mp4", D::recordingResult}, {"/a/clip.MOV", D::recordingResult},
        {"/a/clip.M4v", D::recordingResult}, {"/a/shot.png", D::editor},
        {"/a/no-extension", D::editor},      {"/a/movie.mp4.png", D::editor},
        {"/a/dir.mov/shot.jpg", D::editor},  {"/a/archive.tar.mp4", D::recordingResult},
    };
    for (const auto& [path, destination] : rows) EXPECT_EQ(FileRouter::destinationFor(path), destination) << path;

    std::vector<QStringList> editor, result; // one entry per handler call
    FileRouter files;
    const auto names = [](const QList<QByteArray>& paths) {
        QStringList decoded;
        for (const QByteArray& path : paths) decoded << QFile::decodeName(path);
        return decoded;
    };
    files.setHandlers([&](const QList<QByteArray>& p) { result.push_back(names(p)); },
                      [&](const QList<QByteArray>& p) { editor.push_back(names(p)); });
    files.open("/x/a.PNG");
    files.open("/x/b.m4v");
    EXPECT_EQ(editor, std::vector<QStringList>{{"/x/a.PNG"}});
    EXPECT_EQ(result, std::vector<QStringList>{{"/x/b.m4v"}});

    // Files handed over together reach each destination in one call, in order.
    files.open(QStringList{"/y/1.png", "/y/2.mov", "/y/3.txt"});
    EXPECT_EQ(editor.back(), (QStringList{"/y/1.png", "/y/3.txt"}));
    EXPECT_EQ(editor.size(), 2u);
    EXPECT_EQ(result.back(), QStringList{"/y/2.mov"});
}

TEST(AppActivation, CountsWindowsAndTurnsBackOnALaterTurn) {
    ASSERT_EQ(AppActivation::openWindows(), 0);
    AppActivation::windowClosed(); // a close without an open
    EXPECT_EQ(AppActivation::openWindows(), 0);

    QWidget first, second;
    AppActivation::windowOpened(&first);
    AppActivation::windowOpened(&second);
    AppActivation::windowClosed();
    spinEventLoop(20);
    EXPECT_EQ(AppActivation::openWindows(), 1);
    EXPECT_TRUE(AppActivation::isRegular());

    AppActivation::windowClosed();
    EXPECT_TRUE(AppActivation::isRegular()) << "the switch back waits for a later turn";
    AppActivation::windowOpened(); // a window opens before that turn
    spinEventLoop(20);
    EXPECT_TRUE(AppActivation::isRegular());

    AppActivation::windowClosed();
    EXPECT_TRUE(waitUntil([] { return !AppActivation::isRegular(); }, 1000));
    EXPECT_EQ(AppActivation::openWindows(), 0);
}

TEST(AppDelegate, ReopenShowsSettingsOnlyAfterThreeSecondsWithNothingVisible) {
    FileRouter files;
    Notifier notifier(QDBusConnection::sessionBus(), files);
    MainMenu menu;
    AppDelegate delegate(testSettings(), menu, notifier, files); // launched now
    int shown = 0;
    QObject::connect(&menu, &MainMenu::settingsRequested, [&] { ++shown; });
    delegate.reopen();
    EXPECT_EQ(shown, 0) << "within the first three seconds";
    ASSERT_TRUE(waitUntil([&] { return delegate.millisecondsSinceLaunch() > AppDelegate::reopenGraceMilliseconds; },
                          AppDelegate::reopenGraceMilliseconds + 1000));
    QWidget visible;
    visible.show();
    ASSERT_TRUE(waitUntil([&] { return visible.isVisible(); }));
    delegate.reopen();
    EXPECT_EQ(shown, 0) << "a window is visible";
    visible.hide();
    delegate.reopen();
    EXPECT_EQ(shown, 1);
}

// With no tray the program has no face: a person's start shows the settings
// window (once, even on the first launch, which shows it anyway); a start by
// the login item shows nothing.
TEST(AppDelegate, WithoutATrayAPersonsStartShowsTheSettingsWindowALoginStartDoesNot) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    const bool launchedBefore = testSettings().didCompleteFirstLaunch.value();
    const struct {
        bool byPerson;
        bool firstLaunch;
        int shown;
    } cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 1}, {false, true, 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "by person " << row.byPerson << ", first launch " << row.firstLaunch);
        testSettings().didCompleteFirstLaunch.set(!row.firstLaunch);
        FileRouter files;
        Notifier notifier(QDBusConnection::sessionBus(), files);
        MainMenu menu;
        AppDelegate delegate(testSettings(), menu, notifier, files);
        delegate.setStartedByPerson(row.byPerson);
        int shown = 0;
        QObject::connect(&menu, &MainMenu::settingsRequested, [&] { ++shown; });
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(shown, row.shown);
    }
    testSettings().didCompleteFirstLaunch.set(launchedBefore);
}

TEST(Entry, UnregisterLoginItemRemovesTheEntryWithoutDisplayOrBus) {
    for (bool entryExists : {true, false}) {
        ProgramRun run;
        const QString entry = run.config.path() + "/autostart/glimmerframe.desktop";
        if (entryExists) {
            QDir().mkpath(run.config.path() + "/autostart");
            QFile file(entry);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Desktop Entry]\nType=Application\nExec=glimmerframe\n");
        }
        QProcessEnvironment environment = run.process.processEnvironment();
        environment.remove("DISPLAY");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        run.process.setProcessEnvironment(environment);
        EXPECT_EQ(runToEnd(run, {"--frobnicate", "--unregister-login-item", "x.png"}), 0) << entryExists;
        EXPECT_FALSE(QFile::exists(entry));
    }
}

TEST(Entry, AutostartEntryRunsTheExactPath) {
    QTemporaryDir home;
    // GLib checks that the program exists before it expands "%%", so a real
    // launch can't take a "%" in the path; its escaping is checked as text.
    EXPECT_EQ(Autostart::execValue("/a/100% b"), "\"/a/100%% b\"");
    const QString folder = home.path() + "/odd \"dir\" $HOME `x` \\back";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/run me.sh";
    const QString marker = home.path() + "/ran";
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    ASSERT_TRUE(Autostart::enable(program));
    EXPECT_TRUE(Autostart::isEnabled());
    // GLib's own desktop-entry parser launches it, as a session would at login.
    QProcess launcher;
    launcher.start("gio", {"launch", Autostart::entryPath()});
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 5000))
        << launcher.readAllStandardError().toStdString();
    // It tells the program that the login started it, not a person.
    EXPECT_TRUE(waitUntil(
        [&] {
            QFile arguments(marker);
            return arguments.open(QIODevice::ReadOnly) && arguments.readAll() == "--at-login\n";
        },
        5000));
    EXPECT_TRUE(Autostart::disable());
    EXPECT_FALSE(Autostart::isEnabled());
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(SingleInstance, ALaterStartHandsItsRequestToTheRunningInstance) {
    SingleInstance running;
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    int reopens = 0;
    QList<QByteArray> received;
    QObject::connect(&running, &SingleInstance::reopenRequested, [&] { ++reopens; });
    QObject::connect(&running, &SingleInstance::openFilesRequested, [&](const QList<QByteArray>& p) { received = p; });

    QTemporaryDir work;
    ProgramRun second;
    EXPECT_EQ(runToEnd(second, {}), 0);
    EXPECT_TRUE(waitUntil([&] { return reopens == 1; }));

    ProgramRun third;
    EXPECT_EQ(runToEnd(third, {"shot one.png", "/abs/clip.MOV", "--", "-dash.png"}, work.path()), 0);
    EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, (QList<QByteArray>{QFile::encodeName(work.path() + "/shot one.png"), "/abs/clip.MOV",
                                           QFile::encodeName(work.path() + "/-dash.png")}));

    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
}

// The desktop runs "glimmerframe --toolbar" on each press of its shortcut: that
// start hands its request over before it builds the toolkit, so a toolkit
// platform that cannot even load does not stand in its way.
TEST(SingleInstance, ALaterStartHandsOverBeforeBuildingTheToolkit) {
    SingleInstance running;
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    int toolbars = 0;
    QObject::connect(&running, &SingleInstance::toolbarRequested, [&] { ++toolbars; });

    ProgramRun later;
    QProcessEnvironment environment = later.process.processEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    later.process.setProcessEnvironment(environment);
    EXPECT_EQ(runToEnd(later, {"--toolbar"}), 0) << later.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return toolbars == 1; }));

    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
}

// What a request leads to (an alert, a capture session) runs its own event
// loop: the caller has its answer before that, and exits at once with success.
TEST(SingleInstance, ARequestIsAnsweredBeforeItIsActedOn) {
    SingleInstance running;
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    ProgramRun second;
    bool callerDoneFirst = false;
    QObject::connect(&running, &SingleInstance::openFilesRequested, [&] {
        // Like a modal alert: a loop of its own, here until the caller is gone.
        callerDoneFirst = waitUntil([&] { return second.process.state() == QProcess::NotRunning; }, 8000);
    });
    EXPECT_EQ(runToEnd(second, {"/tmp/broken.png", "/tmp/notes.txt"}), 0) << second.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return callerDoneFirst; }));

    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
}

// A capture asked of an instance busy with one is refused: the later start
// says so in one line and exits with a status of its own, so that scripts can
// tell. File names travel as the bytes they are, UTF-8 or not.
TEST(SingleInstance, ABusyInstanceRefusesACaptureAndNamesTravelAsBytes) {
    SingleInstance running;
    bool busy = true;
    running.setBusy([&] { return busy; });
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    int captures = 0;
    QList<QByteArray> received;
    QObject::connect(&running, &SingleInstance::captureRequested, [&] { ++captures; });
    QObject::connect(&running, &SingleInstance::openFilesRequested, [&](const QList<QByteArray>& p) { received = p; });

    ProgramRun refused;
    EXPECT_EQ(runToEnd(refused, {"--capture", "fullscreen"}), CommandLine::busyStatus);
    const QString said = refused.log().trimmed();
    EXPECT_TRUE(said.contains("busy") && !said.contains('\n')) << said.toStdString();
    busy = false;
    ProgramRun taken;
    EXPECT_EQ(runToEnd(taken, {"--capture", "fullscreen"}), 0) << taken.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return captures == 1; }));

    ProgramRun odd;
    odd.process.start("bash",
                      {"-c", "exec \"$0\" $'/tmp/bad\\xff\\xfeutf.png'", qEnvironmentVariable("GLIMMERFRAME_PROGRAM")});
    ASSERT_TRUE(waitUntil([&] { return odd.process.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(odd.process.exitCode(), 0) << odd.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QByteArray>{"/tmp/bad\xff\xfeutf.png"});

    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
}

TEST(SingleInstance, TheFirstStartServesAndRoutesFiles) {
    ASSERT_TRUE(waitUntil([] { return !serviceIsOwned(); }));
    ProgramRun first;
    first.start({"/tmp/first.png"});
    ASSERT_TRUE(waitUntil(serviceIsOwned, 10000)) << first.log().toStdString();
    // Not an image: the editor says it couldn't open it, which shows the routing.
    EXPECT_TRUE(waitUntil([&] { return first.log().contains("couldn't open /tmp/first.png"); }))
        << first.log().toStdString();

    ProgramRun second;
    EXPECT_EQ(runToEnd(second, {"/tmp/movie.mp4"}), 0);
    // A movie goes to the player: this one does not exist, which the player's side says.
    EXPECT_TRUE(waitUntil([&] { return first.log().contains("no movie at /tmp/movie.mp4 to play"); }))
        << first.log().toStdString();
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(BusHandOver, SocketPathsOfABusAddress) {
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
        {"unix:abstract=/tmp/dbus-x1,guid=0123", {std::string("\0/tmp/dbus-x1", 13)}},
        {"tcp:host=localhost,port=4;unix:path=/a%20b%2c", {"/a b,"}},
        {"unix:path=/one;unix:path=/two", {"/one", "/two"}},
        {"unix:path=/bad%zz", {}},
        {"unix:tmpdir=/tmp", {}},
        {"autolaunch:", {}},
        {"", {}},
    };
    for (const auto& [address, paths] : rows) EXPECT_EQ(BusHandOver::socketPaths(address), paths) << address;
}

// The command's own hand-over, without the toolkit, against the running instance on the bus.
TEST(BusHandOver, AnswersAsTheRunningInstanceTakesTheRequest) {
    using BusHandOver::Outcome;
    const std::string address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").toStdString();
    // It blocks: the instance, in this process, answers while the loop spins.
    const auto send = [](const std::string& to, const std::vector<BusHandOver::Call>& calls) {
        auto answer = std::async(std::launch::async, [to, calls] {
            return BusHandOver::send(to, SingleInstance::serviceName, SingleInstance::objectPath, calls, 5000);
        });
        waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 8000);
        return answer.get();
    };
    ASSERT_TRUE(waitUntil([] { return !serviceIsOwned(); }));
    EXPECT_EQ(send(address, {{"ShowToolbar", std::nullopt}}).outcome, Outcome::notRunning);
    EXPECT_EQ(send("unix:path=/nonexistent/bus", {{"ShowToolbar", std::nullopt}}).outcome, Outcome::unreachable);

    SingleInstance running;
    bool busy = false;
    running.setBusy([&] { return busy; });
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    QStringList requests;
    QObject::connect(&running, &SingleInstance::captureRequested, [&](const QString& mode) { requests << mode; });
    QObject::connect(&running, &SingleInstance::toolbarRequested, [&] { requests << "toolbar"; });
    QObject::connect(&running, &SingleInstance::reopenRequested, [&] { requests << "reopen"; });

    EXPECT_EQ(send(address, {{"Capture", "rectangle"}, {"ShowToolbar", std::nullopt}}).outcome, Outcome::taken);
    EXPECT_EQ(send(address, {{"Reopen", std::nullopt}}).outcome, Outcome::taken);
    EXPECT_TRUE(waitUntil([&] { return requests.size() == 3; }));
    EXPECT_EQ(requests, (QStringList{"rectangle", "toolbar", "reopen"}));
    busy = true;
    EXPECT_EQ(send(address, {{"ShowToolbar", std::nullopt}}).outcome, Outcome::refused);
    // An instance that does not know the call answers with an error, which is passed on.
    const BusHandOver::Answer unknown = send(address, {{"NoSuchCall", "x"}});
    EXPECT_EQ(unknown.outcome, Outcome::failed);
    EXPECT_NE(unknown.error.find("NoSuchCall"), std::string::npos) << unknown.error;
    spinEventLoop(50);
    EXPECT_EQ(requests.size(), 3);

    QDBusConnection::sessionBus().unregisterService(SingleInstance::serviceName);
    QDBusConnection::sessionBus().unregisterObject(SingleInstance::objectPath);
}

// Requests that arrive during a capture run after it, in order; one that
// starts another capture holds the rest until that one is over too.
TEST(HeldRequests, WaitForTheCaptureInProgress) {
    bool capturing = true;
    QStringList ran;
    HeldRequests held([&] { return capturing; });
    held.run([&] { ran << "open a.png"; });
    held.run([&] {
        ran << "capture";
        capturing = true;
    });
    held.run([&] { ran << "open b.png"; });
    EXPECT_TRUE(ran.isEmpty());
    held.release(); // a late announcement while still capturing runs nothing
    EXPECT_TRUE(ran.isEmpty());

    capturing = false;
    held.release();
    EXPECT_EQ(ran, (QStringList{"open a.png", "capture"}));
    held.run([&] { ran << "reopen"; });
    capturing = false;
    held.release();
    EXPECT_EQ(ran, (QStringList{"open a.png", "capture", "open b.png", "reopen"}));
    held.run([&] { ran << "at once"; });
    EXPECT_EQ(ran.back(), "at once");
}

TEST(Entry, FirstLaunchIsRecordedAndOpensSettings) {
    ASSERT_TRUE(waitUntil([] { return !serviceIsOwned(); }));
    ProgramRun run(QVariantMap{}); // the very first launch
    run.start();
    ASSERT_TRUE(waitUntil(serviceIsOwned, 10000));
    EXPECT_TRUE(waitUntil([] { return visibleWindowNamed("^Glimmerframe Settings$"); }, 10000))
        << run.log().toStdString();
    QSettings stored(run.settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.value("didCompleteFirstLaunch").toBool());
    run.process.terminate();
    run.process.waitForFinished(5000);
    EXPECT_TRUE(waitUntil([] { return !serviceIsOwned(); }));
}

// No tray here: a person's start shows the settings window, the login item's
// start (--at-login) shows nothing.
TEST(Entry, WithoutATrayAPersonsStartShowsTheSettingsWindow) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    for (bool atLogin : {true, false}) {
        SCOPED_TRACE(atLogin ? "at login" : "by a person");
        ASSERT_TRUE(waitUntil([] { return !serviceIsOwned(); }));
        ProgramRun run;
        run.start(atLogin ? QStringList{"--at-login"} : QStringList{});
        ASSERT_TRUE(waitUntil(serviceIsOwned, 10000)) << run.log().toStdString();
        EXPECT_EQ(waitUntil([] { return visibleWindowNamed("^Glimmerframe Settings$"); }, atLogin ? 1500 : 10000),
                  !atLogin)
            << run.log().toStdString();
        run.process.terminate();
        run.process.waitForFinished(5000);
    }
    EXPECT_TRUE(waitUntil([] { return !serviceIsOwned(); }));
}

TEST(Entry, WithoutASessionBusTheProgramRunsAloneAndSaysSo) {
    ProgramRun run;
    QProcessEnvironment environment = run.process.processEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    run.process.setProcessEnvironment(environment);
    run.start();
    EXPECT_TRUE(waitUntil([&] { return run.log().contains("Glimmerframe: no D-Bus session bus"); }, 10000))
        << run.log().toStdString();
    spinEventLoop(300);
    EXPECT_EQ(run.process.state(), QProcess::Running);
}
