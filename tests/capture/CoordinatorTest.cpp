// The capture coordinator's screenshot flow against a real X server with two
// monitors side by side, and the program's --capture command end to end.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/capture/ActivationBenchmark.h"
#include "app/capture/CaptureCoordinator.h"
#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/FileRouter.h"
#include "app/services/Notifier.h"
#include "app/services/Permissions.h"
#include "app/services/ScreenCapturer.h"
#include "platform/null/NullPlatformBackend.h"
#include "support/AlertRecorder.h"
#include "support/PrivateConfigHome.h"
#include "support/ProgramRun.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"
#include "support/X11TestPlatform.h"

namespace {

// A capture service that lists the real screen but fails every capture.
class FailingService final : public ScreenCaptureService {
public:
    // Keeps the error that both capture methods return, so one test can build services that fail
    // in different ways.
    explicit FailingService(ScreenCaptureError error) : error_(std::move(error)) {}
    ScreenCaptureCapabilities capabilities() const override { return inner_->capabilities(); }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return inner_->shareableContent(); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return inner_->displays(); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override {
        return makeUnexpected(error_);
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(error_);
    }
    // Points at the shared X11 service, so capabilities, content and display lists are real, both
    // monitors included, and the coordinator gets as far as grabbing before anything fails.
    ScreenCaptureService* inner_ = &x11Platform().screenCaptureService();

private:
    ScreenCaptureError error_;
};

class CoordinatorTest : public ::testing::Test {
protected:
    // Every test saves into its own temporary folder, so savedFiles sees only that test's
    // captures, and the coordinator starts on the real X11 service.
    void SetUp() override {
        AppSettings& settings = testSettings();
        onlySaveCapturesTo(settings, shots.path());
        useCaptureService(x11Platform().screenCaptureService());
    }
    // A test may hand the coordinator a FailingService that lives in the test body and is
    // destroyed when the body returns; pointing it back at the X11 service keeps the coordinator
    // from referring to that object afterwards.
    void TearDown() override { useCaptureService(x11Platform().screenCaptureService()); }
    void useCaptureService(ScreenCaptureService& service) {
        coordinator.setPlatform(service, x11Platform().windowSystem());
    }
    // Only regular files are listed, so the counts asserted against it are counts of saved images.
    QStringList savedFiles() const { return QDir(shots.path()).entryList(QDir::Files, QDir::Name); }

    // Removed with the fixture, so captures from one test never reach the next.
    QTemporaryDir shots;
    AlertRecorder recorder;
    // Alerts the coordinator raised, as gathered by the recorder; tests clear it between steps so
    // index 0 is always the newest alert.
    std::vector<AlertRequest>& alerts = recorder.requests;
    // Members are built in declaration order, and each of the next ones takes a reference to one
    // above it: the notifier to the router, the delivery to the notifier, the coordinator to the
    // delivery. Reordering them would pass references to objects not yet built.
    FileRouter router;
    Notifier notifier{QDBusConnection::sessionBus(), router};
    CaptureDelivery delivery{testSettings(), notifier};
    CaptureCoordinator coordinator{testSettings(), delivery, x11Platform().screenCaptureService(),
                                   x11Platform().windowSystem()};
};

} // namespace

TEST_F(CoordinatorTest, TwoStartsInOneTurnPrepareOnceAndRememberStillModes) {
    // Counts sessionReady signals, one per prepared capture session; every session here must span
    // both monitors.
    int sessions = 0;
    const auto connection =
        QObject::connect(&coordinator, &CaptureCoordinator::sessionReady, [&](CaptureMode, int displays) {
            ++sessions;
            EXPECT_EQ(displays, 2);
        });
    testSettings().lastMode.set(CaptureMode::rectangle);
    // Both starts come before the event loop runs. The first is remembered at once, as the check
    // before any spin shows, and the second must not prepare a session of its own.
    coordinator.start(CaptureMode::window, /*fromMenu=*/true);
    coordinator.start(std::nullopt, false);
    EXPECT_EQ(testSettings().lastMode.value(), CaptureMode::window);
    // Lets the queued preparation run; a count of one after 300 ms shows the second start was
    // folded into the first.
    spinEventLoop(300);
    EXPECT_EQ(sessions, 1);
    ASSERT_TRUE(coordinator.session());
    coordinator.start(CaptureMode::rectangle, true); // ignored while a session is open
    spinEventLoop(100);
    EXPECT_EQ(sessions, 1);
    coordinator.hotkeyPressed(); // the shortcut cancels the open session
    EXPECT_TRUE(coordinator.isIdle());

    // Record mode still opens a session but, as checked below, leaves the remembered mode at
    // window.
    coordinator.start(CaptureMode::record, true);
    spinEventLoop(300);
    EXPECT_EQ(sessions, 2);
    EXPECT_EQ(testSettings().lastMode.value(), CaptureMode::window) << "record is never remembered";
    coordinator.hotkeyPressed();
    EXPECT_TRUE(coordinator.isIdle());
    // Disconnected before the lambda's captured local goes out of scope.
    QObject::disconnect(connection);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(CoordinatorTest, RegionsAreCutFromTheSnapshotAndNamedUniquely) {
    ScreenCaptureService& service = x11Platform().screenCaptureService();
    auto content = ScreenCapturer::shareableContent(service);
    ASSERT_TRUE(content);
    // Real snapshots of both displays; the second one serves as a template whose image is swapped
    // for a known pattern.
    auto snapshots = ScreenCapturer::snapshotAllDisplays(service, *content);
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 2u);
    DisplaySnapshot snapshot = snapshots->at(1);
    // Same size as the real grab, so frame and image still agree, but white with one red pixel so
    // the crop can be checked exactly.
    snapshot.image = QImage(snapshot.image.size(), QImage::Format_RGB32);
    snapshot.image.fill(Qt::white);
    // A mark 10 px in from the left and 20 px down from the top.
    snapshot.image.setPixelColor(10, 20, Qt::red);

    // In view space (y up) pixel row 20 spans y = height - 21 … height - 20:
    // the region's bottom row.
    const double height = snapshot.screen.frame.height;
    // Worked through: x runs from 10 to 40.4, rounded outwards to pixel columns 10 to 40, 31 wide.
    // y runs from height - 21 to height - 11, which after flipping is pixel rows 11 to 20, 10
    // high. The red mark at column 10, row 20 therefore lands at (0, 9) of the saved image.
    const Rect region{10, height - 21, 30.4, 10};
    coordinator.handle({CaptureOutcome::Region{snapshot, region}});
    // The same region twice within one second needs a second name; the pattern below accepts the "
    // (2)" suffix.
    coordinator.handle({CaptureOutcome::Region{snapshot, region}});
    // Outside the image: nothing at all.
    coordinator.handle({CaptureOutcome::Region{snapshot, {5000, 5000, 10, 10}}});

    // Two files, not three: the region outside the image saved nothing and, as the empty alerts
    // show, raised no alert either.
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    const QRegularExpression name(R"(^Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \(2\))?\.png$)");
    for (const QString& file : files) EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
    QImage saved(shots.filePath(files.first()));
    EXPECT_EQ(saved.size(), QSize(31, 10)) << "rounded outwards";
    EXPECT_EQ(saved.pixelColor(0, 9), QColor(Qt::red));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(CoordinatorTest, FailuresBecomeAlertsWithTheirTexts) {
    // grabFailed gives the generic screen alert, with the service's own text as its detail.
    FailingService failing(ScreenCaptureError{ScreenCaptureError::grabFailed, "The grab broke."});
    useCaptureService(failing);
    coordinator.start(CaptureMode::rectangle, true);
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].message, "Couldn't capture the screen");
    EXPECT_EQ(alerts[0].informativeText, "The grab broke.");
    EXPECT_TRUE(coordinator.isIdle()) << "the next request is accepted";

    alerts.clear();
    // A refusal is told apart from other failures: it gets a different headline and records that
    // screen capture is not permitted.
    FailingService refused(ScreenCaptureError{ScreenCaptureError::permissionDeniedCode, "Not allowed."});
    useCaptureService(refused);
    coordinator.start(CaptureMode::rectangle, true);
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].message, "Glimmerframe can't capture the screen");
    EXPECT_EQ(Permissions::lastKnownScreenCapture(), false);

    alerts.clear();
    useCaptureService(x11Platform().screenCaptureService());
    // Handing the coordinator a window outcome directly skips picking. With the real service,
    // capturing this window fails, and the alert is the window one, not the screen one.
    coordinator.handle({CaptureOutcome::Window{CaptureWindow{0xdead, {0, 0, 100, 100}, 0, {}}}});
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].message, "Couldn't capture the window");
}

TEST_F(CoordinatorTest, WithTheNullBackendCapturesFailSayingWhatIsNotAvailable) {
    // The reason passed here does not appear in the alert text checked below, which is exactly the
    // fixed sentence about X11.
    NullPlatformBackend null(QStringLiteral("a test asked for it"));
    // Both the capture service and the window system come from the null backend, so screen and
    // window captures fail with the same text.
    coordinator.setPlatform(null.screenCaptureService(), null.windowSystem());
    const QString notAvailable = "Screen capture is not available on this desktop: Glimmerframe supports X11 only.";

    coordinator.start(CaptureMode::rectangle, true);
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].message, "Couldn't capture the screen");
    EXPECT_EQ(alerts[0].informativeText, notAvailable);
    EXPECT_TRUE(coordinator.isIdle()) << "the next request is accepted";

    alerts.clear();
    coordinator.handle({CaptureOutcome::Window{CaptureWindow{0xbeef, {0, 0, 100, 100}, 0, {}}}});
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].message, "Couldn't capture the window");
    EXPECT_EQ(alerts[0].informativeText, notAvailable);
    // Neither failure leaves a file behind.
    EXPECT_TRUE(savedFiles().isEmpty());
}

TEST_F(CoordinatorTest, AnUnwritableFolderAlertsOnceAndTheCaptureStillGoesOn) {
    // The save folder lies under a path where the next lines put a regular file, so it can never
    // be created.
    testSettings().saveFolder.set(shots.filePath("blocked/inside"));
    QFile blocker(shots.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    // Copying is turned on so the capture still has somewhere to go once saving fails.
    testSettings().autoCopy.set(true);
    QStringList delivered;
    const auto connection =
        QObject::connect(&coordinator, &CaptureCoordinator::delivered, [&](const QString& path) { delivered << path; });
    coordinator.start(CaptureMode::fullscreen, true);
    ASSERT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }));
    QObject::disconnect(connection);
    // Exactly one alert, and it is the save failure.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Couldn't save the screenshot");
    // delivered still fires once, with an empty path because nothing was saved.
    EXPECT_EQ(delivered, QStringList{QString()});
}

TEST(ActivationBenchmark, ReportsRunsAndTheMedianOfSuccessfulOnes) {
    using Run = ActivationBenchmark::Run;
    std::vector<Run> runs;
    // Two successful runs with the same timings and totals 40 and 10. The fractional times are
    // printed as whole milliseconds: 1.2 as 1 ms and 3.6 as 4 ms.
    for (double total : {40.0, 10.0}) runs.push_back({{}, 1.2, 2, 3.6, total});
    // A failed run carries only its message; it is listed but left out of median, min and max.
    runs.push_back({std::string("No displays are available to capture."), 0, 0, 0, 0});
    // The sorted successful totals are 10 and 40, and the median shown is 40, the upper of the two
    // middle values.
    EXPECT_EQ(ActivationBenchmark::report(runs),
              "run 1: content 1 ms, 2 display snapshot(s) 4 ms, total 40 ms\n"
              "run 2: content 1 ms, 2 display snapshot(s) 4 ms, total 10 ms\n"
              "run 3: failed: No displays are available to capture.\n"
              "median 40 ms, min 10 ms, max 40 ms (first run includes capture warm-up)\n");
    // With no successful run there is nothing to summarise, so the report ends after the run
    // lines.
    EXPECT_EQ(ActivationBenchmark::report({runs[2]}), "run 1: failed: No displays are available to capture.\n");

    // A link planted at the report's place is replaced, never written through.
    QTemporaryDir folder;
    const QString target = folder.filePath("victim");
    const QString report = folder.filePath("report.txt");
    // report.txt is a symbolic link to a file that does not exist yet; writing through the link
    // would create victim.
    ASSERT_TRUE(QFile::link(target, report));
    ActivationBenchmark::writeReport(report.toStdString(), "hello\n");
    // Afterwards report.txt is a plain file holding the text, and victim was never created.
    EXPECT_FALSE(QFileInfo(report).isSymLink());
    EXPECT_FALSE(QFile::exists(target));
    QFile written(report);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "hello\n");
}

TEST(ProgramCommands, CaptureFullscreenSavesCopiesAndAnnouncesTheScreenUnderThePointer) {
    QTemporaryDir shots, records;
    // The saved images below must be 1920 × 1080, one monitor's size, so fullscreen means the
    // screen under this pointer, not the whole desktop.
    QProcess::execute("xdotool", {"mousemove", "2500", "300"}); // on the right-hand monitor

    // The tests' own notification server takes the name before anything else can.
    const QString notifications = records.filePath("notifications.jsonl");
    QProcess server;
    // The server program's path comes from the environment; it logs each call it receives into
    // notifications.jsonl.
    server.start(qEnvironmentVariable("GLIMMERFRAME_NOTIFICATION_SERVER"), {"--log", notifications});
    // Its first output shows the server is up and holds the name before the program under test
    // starts.
    ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();

    // Settings stored before launch: the first-launch flow is marked done, and the editor stays
    // closed, so the capture only saves, copies and notifies.
    ProgramRun program(
        {{"didCompleteFirstLaunch", true}, {"saveFolder", shots.path()}, {"openEditorAfterCapture", false}});
    program.start({"--capture", "fullscreen"});
    const auto files = [&] { return QDir(shots.path()).entryList(QDir::Files); };
    EXPECT_TRUE(waitUntil([&] { return files().size() == 1; }, 15000)) << program.log().toStdString();

    // A second start hands the command to the running program.
    ProgramRun second;
    // The "=" form of the option is accepted too. This instance must exit with code 0 while the
    // first program makes the second file.
    second.start({"--capture=fullscreen"});
    EXPECT_TRUE(second.process.waitForFinished(15000));
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return files().size() == 2; }, 15000));

    // Two captures may land in the same second, hence the optional " (2)".
    const QRegularExpression name(R"(^Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \(2\))?\.png$)");
    for (const QString& file : files()) {
        EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
        EXPECT_EQ(QImage(shots.filePath(file)).size(), QSize(1920, 1080)) << file.toStdString();
    }

    // The running program serves the clipboard to other clients.
    QProcess xclip;
    // Asking another X client for the clipboard's TARGETS shows what the still-running program
    // offers.
    xclip.start("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    ASSERT_TRUE(xclip.waitForFinished(10000));
    EXPECT_TRUE(xclip.readAllStandardOutput().contains("image/png"));

    // Read afresh each time: the server may not have written both calls yet.
    EXPECT_TRUE(waitUntil([&] {
        QFile written(notifications);
        // Counting the quoted method name counts the logged Notify calls; two captures should give
        // at least two.
        return written.open(QIODevice::ReadOnly) && written.readAll().count("\"Notify\"") >= 2;
    }));
    QFile log(notifications);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(calls.contains("Glimmer copied to clipboard")) << calls.toStdString();
    // The body names the save folder by its last path component, followed by the file's name.
    const QString body = "Saved to " + QFileInfo(shots.path()).fileName() + "/" + files().first();
    EXPECT_TRUE(calls.contains(body)) << calls.toStdString();

    // Stops the notification server so it does not outlive this test.
    server.terminate();
    server.waitForFinished(5000);
}

TEST(ProgramCommands, AFirstStartWithACommandOpensTheSettingsWindowOnlyAfterTheCapture) {
    // An empty settings map means nothing is stored, as on the very first launch.
    ProgramRun program(QVariantMap{}); // nothing stored: the very first launch
    // The pattern is anchored, so only a window with exactly this title counts.
    const auto settingsWindowShown = [] { return visibleWindowNamed("^Glimmerframe Settings$"); };
    program.start({"--toolbar"});
    ASSERT_TRUE(waitUntil([&] { return program.log().contains("toolbar shown"); }, 15000))
        << program.log().toStdString();
    // Waits 600 ms after the toolbar appears, so a settings window opened too early would have
    // time to show.
    spinEventLoop(600);
    EXPECT_FALSE(settingsWindowShown()) << "it would take the keyboard from the overlays";

    // Escape ends the toolbar session; only then may the first-launch settings window appear.
    QProcess::execute("xdotool", {"key", "Escape"});
    EXPECT_TRUE(waitUntil(settingsWindowShown, 10000)) << program.log().toStdString();
}

TEST(ProgramCommands, MeasureActivationWritesItsReportAndQuits) {
    // Removing any earlier report means the file read below was written by this run.
    QFile::remove(ActivationBenchmark::reportPath);
    QProcess program;
    program.start(qEnvironmentVariable("GLIMMERFRAME_PROGRAM"), {"--measure-activation"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QFile report(ActivationBenchmark::reportPath);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    // Eight non-empty lines are seven run lines, one per run as in the report format above, then
    // the summary. A first line with "2 display snapshot(s)" means the first run succeeded with
    // both monitors.
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("2 display snapshot(s)")) << lines[0].toStdString();
    EXPECT_TRUE(lines[7].startsWith("median ")) << lines[7].toStdString();
}
