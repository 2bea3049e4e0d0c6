// The recording flow with the real recorder, chrome, tray and delivery under a private Xvfb with
// two monitors: the frames come from a source of the tests' own that paints a few synthetic
// pictures a second, so that a movie is made without depending on what is on the screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <time.h>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/mount.h>

#include "app/capture/CaptureCoordinator.h"
#include "app/launch/RecordingWiring.h"
#include "app/recording/RecordingFlow.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/FileRouter.h"
#include "app/services/Notifier.h"
#include "app/services/ScreenCapturer.h"
#include "app/tray/StatusItemController.h"
#include "core/CaptureGeometry.h"
#include "core/FileNaming.h"
#include "platform/FrameSource.h"
#include "platform/SystemLog.h"
#include "support/AlertRecorder.h"
#include "support/NotificationLog.h"
#include "support/ProgramRun.h"
#include "support/QtTestSupport.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSettings.h"
#include "support/X11TestPlatform.h"
#include "support/XclipReader.h"

namespace {

// CLOCK_MONOTONIC in nanoseconds, so frame times are unaffected by wall-clock changes: 3 s and 250
// ns give 3'000'000'250.
int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Paints a grey picture that gets lighter with every frame, about 30 a second, on a thread of
// its own, until stopped or until `endNow` asks it to end by itself (a window that closed).
class SyntheticFrameSource final : public FrameSource {
public:
    // The flag and the counter are shared pointers so that the test, through the service, can
    // still set the one and read the other after the recorder has taken ownership of the source.
    SyntheticFrameSource(PixelSize size, std::shared_ptr<std::atomic<bool>> endNow,
                         std::shared_ptr<std::atomic<uint64_t>> framesHandedOver)
        : size_(size), endNow_(std::move(endNow)), framesHandedOver_(std::move(framesHandedOver)) {}
    // Stopping first joins the thread before its members go away; destroying a joinable
    // std::thread would call std::terminate.
    ~SyntheticFrameSource() override { stop(); }

    // Returns true at once; frames and the end notice then reach onFrame and onEnded from the
    // source's own thread, never the caller's.
    Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler onEnded) override {
        thread_ = std::thread([this, onFrame = std::move(onFrame), onEnded = std::move(onEnded)] {
            // The stop flag is checked once per pass, so stop() may wait up to one 33 ms sleep
            // plus an onFrame call before the join returns.
            for (int n = 0; !stopping_; ++n) {
                // Checked before each frame: once set, onEnded runs exactly once and the thread
                // returns without another frame, leaving stop() only the join.
                if (*endNow_) {
                    onEnded(QStringLiteral("The recorded window was closed."));
                    return;
                }
                // The frame owns its bytes, so the pixels stay valid for as long as anyone holds
                // the shared pointer, whichever thread drops it last.
                struct Picture : VideoFrame {
                    std::vector<uint8_t> bytes;
                };
                auto picture = std::make_shared<Picture>();
                // Four bytes per pixel, all set to one grey between 40 and 239: n = 0 gives 40, n
                // = 1 gives 47, n = 29 gives 40 + 203 % 200 = 43.
                picture->bytes.assign(size_t(size_.width) * size_t(size_.height) * 4, uint8_t(40 + (n * 7) % 200));
                picture->pixels = picture->bytes.data();
                picture->width = size_.width;
                picture->height = size_.height;
                // Rows are packed with no padding, so each line is exactly width × 4 bytes.
                picture->bytesPerLine = std::ptrdiff_t(size_.width) * 4;
                picture->grabbedAtNs = monotonicNs();
                onFrame(std::move(picture));
                // The private count feeds stats(); the shared one lets a test wait for the first
                // frame before it stops.
                delivered_++;
                (*framesHandedOver_)++;
                // About 30 frames a second; sleeping after the hand-over lets the first frame go
                // out as soon as start() has run.
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        return true;
    }
    // Safe to call twice, since the second call finds the thread no longer joinable; the
    // destructor relies on this after an explicit stop.
    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Reports the frames delivered so far, with the second figure always 0.
    FrameSourceStats stats() const override { return {delivered_.load(), 0}; }

private:
    PixelSize size_;
    std::shared_ptr<std::atomic<bool>> endNow_;
    std::shared_ptr<std::atomic<uint64_t>> framesHandedOver_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> delivered_{0};
};

// The desktop's question what to share, as a portal's dialog asks it while a recording starts:
// the source's start() waits for an answer until it is cancelled (or, for a test gone wrong, a
// minute has passed).
struct DesktopQuestion {
    // Guards the three flags below; `changed` is notified on every change to them.
    std::mutex mutex;
    std::condition_variable changed;
    bool asking = false;    // a start() waits
    bool cancelled = false; // cancelStart() came
    bool returned = false;  // that start() has returned
};

class QuestionFrameSource final : public FrameSource {
public:
    explicit QuestionFrameSource(std::shared_ptr<DesktopQuestion> question) : question_(std::move(question)) {}

    // The recorder's worker thread.
    Expected<bool, ScreenCaptureError> start(FrameHandler, EndHandler) override {
        // The lock is held while `asking` is set, so a test reading the flag under the same mutex
        // never sees it half changed.
        std::unique_lock lock(question_->mutex);
        question_->asking = true;
        question_->changed.notify_all();
        // wait_for releases the mutex while waiting, which lets cancelStart() on the main thread
        // take it; the predicate ignores spurious wake-ups, and the result is false only after a
        // full minute without a cancel.
        const bool cancelled =
            question_->changed.wait_for(lock, std::chrono::minutes(1), [this] { return question_->cancelled; });
        question_->asking = false;
        question_->returned = true;
        // Neither path yields frames: a timeout becomes notAvailable, a cancel becomes cancelled,
        // which the flow is expected to handle without an alert.
        if (!cancelled) return makeUnexpected(ScreenCaptureError{ScreenCaptureError::notAvailable, "No answer."});
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::cancelled, "Cancelled."});
    }
    // The main thread, while start() waits on the worker.
    void cancelStart() override {
        // Takes the same mutex as start(), so the flag cannot be set between start's predicate
        // check and its wait and be missed.
        std::lock_guard lock(question_->mutex);
        question_->cancelled = true;
        question_->changed.notify_all();
    }
    // Nothing runs once start() has returned, so there is nothing to stop.
    void stop() override {}
    FrameSourceStats stats() const override { return {}; }

private:
    std::shared_ptr<DesktopQuestion> question_;
};

// The real desktop for everything but the recording's frames, which are synthetic.
class SyntheticRecordingService final : public ScreenCaptureService {
public:
    // Starts from the real capabilities; clearing recordingLeavesOutOwnWindows makes the flow keep
    // its chrome off the recorded monitor.
    ScreenCaptureCapabilities capabilities() const override {
        ScreenCaptureCapabilities capabilities = real().capabilities();
        if (framesShowOurWindows) capabilities.recordingLeavesOutOwnWindows = false;
        return capabilities;
    }
    // Everything except frame sources is forwarded to the real X11 service.
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return real().shareableContent(); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return real().displays(); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay& display) override {
        return real().captureDisplay(display);
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow& window) override {
        return real().captureWindow(window);
    }
    // Called on the recording flow's worker thread.
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override {
        {
            // Every call is noted under the lock before the refusal check, a refused one included,
            // so targets() reflects what the flow asked for.
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            if (refusal) return makeUnexpected(*refusal);
        }
        // A set question takes precedence: its source waits for a cancel and never makes frames.
        if (question) return std::unique_ptr<FrameSource>(std::make_unique<QuestionFrameSource>(question));
        return std::unique_ptr<FrameSource>(
            std::make_unique<SyntheticFrameSource>(target.outputSize, endNow, framesHandedOver));
    }
    std::vector<RecordingTarget> targets() const {
        // Returns a copy under the lock, since the worker thread may append while the main thread
        // reads.
        std::lock_guard lock(mutex_);
        return targets_;
    }

    // Set: the running source ends by itself.
    std::shared_ptr<std::atomic<bool>> endNow = std::make_shared<std::atomic<bool>>(false);
    // Frames the sources have handed to the recorder so far.
    std::shared_ptr<std::atomic<uint64_t>> framesHandedOver = std::make_shared<std::atomic<uint64_t>>(0);
    // Set before a recording (under no lock: nothing records meanwhile): no source, this error.
    std::optional<ScreenCaptureError> refusal;
    // Set before a recording: the frames show our own windows, as a desktop portal's stream does.
    bool framesShowOurWindows = false;
    // Set before a recording: the source's start waits for the desktop's question (no frames).
    std::shared_ptr<DesktopQuestion> question;

private:
    static ScreenCaptureService& real() { return x11Platform().screenCaptureService(); }
    // Mutable so that the const targets() can still lock it.
    mutable std::mutex mutex_;
    std::vector<RecordingTarget> targets_;
};

class RecordingFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The notification server writes its calls to a log inside the temporary folder; its first
        // output is taken as the sign that it is ready.
        server.start(qEnvironmentVariable("GLIMMERFRAME_NOTIFICATION_SERVER"), {"--log", folder.filePath("log")});
        ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();
        AppSettings& settings = testSettings();
        // Defaults for every test: movies go to a subfolder of the temporary folder, nothing is
        // copied or announced, and there is no countdown; tests that need these turn them on.
        settings.saveFolder.set(movies());
        settings.autoCopy.set(false);
        settings.showNotifications.set(false);
        settings.recordingDelay.set(CaptureDelay::none);
        // A 150 ms step makes a three-step countdown last about 450 ms, which the cancel test's
        // 800 ms wait outlasts.
        flow.setCountdownStep(std::chrono::milliseconds(150));
        // The tests below rely on this wiring: the coordinator's shortcut and starts stop a
        // running recording, and the tray's look follows the flow's state.
        RecordingWiring::handOver(coordinator, flow);
        RecordingWiring::showLooks(flow, tray);
        // Each saved movie's path is collected so tests can wait for `saved` to grow.
        QObject::connect(&flow, &RecordingFlow::movieSaved, [this](const QString& path) { saved << path; });

        auto content = ScreenCapturer::shareableContent(service);
        ASSERT_TRUE(content);
        auto snapshots = ScreenCapturer::snapshotAllDisplays(service, *content);
        ASSERT_TRUE(snapshots);
        // The setup needs exactly two monitors; index 1 is the right-hand one.
        ASSERT_EQ(snapshots->size(), 2u);
        snapshot = snapshots->at(1); // the right-hand monitor
    }
    // Terminates the notification server and allows it up to 5 s to exit.
    void TearDown() override {
        server.terminate();
        server.waitForFinished(5000);
    }

    QString movies() const { return folder.filePath("movies"); }
    // Only plain files, sorted by name, so repeated calls compare predictably.
    QStringList movieFiles() const { return QDir(movies()).entryList(QDir::Files, QDir::Name); }
    // Polls the flow's state until it matches or the timeout, 10 s by default, runs out.
    bool waitForState(RecordingFlow::State state, int timeoutMs = 10000) {
        return waitUntil([&] { return flow.state() == state; }, timeoutMs);
    }
    // Records the area (100, 200, 300, 150) of the right-hand monitor for a few frames.
    void recordArea() {
        flow.recordDisplay(snapshot, area);
        ASSERT_TRUE(waitForState(RecordingFlow::State::recording)) << "alerts: " << alerts.requests.size();
        // About 300 ms at roughly 30 frames a second hands the recorder around nine frames before
        // the test goes on.
        spinEventLoop(300);
    }
    // Notification calls are read back from the server's log rather than received in process.
    std::vector<QJsonObject> notifications() const { return notifyCallsInLog(folder.filePath("log")); }

    // Members are built in declaration order and destroyed in reverse: the notifier needs the
    // router, delivery needs the notifier, and the coordinator and flow need delivery and the
    // service, so the flow is destroyed before the service it records from.
    QTemporaryDir folder;
    QProcess server;
    AlertRecorder alerts;
    SyntheticRecordingService service;
    FileRouter router;
    Notifier notifier{QDBusConnection::sessionBus(), router};
    CaptureDelivery delivery{testSettings(), notifier};
    CaptureCoordinator coordinator{testSettings(), delivery, service, x11Platform().windowSystem()};
    RecordingFlow flow{testSettings(), delivery, service, x11Platform().windowSystem()};
    StatusItemController tray{testSettings(), {}};
    DisplaySnapshot snapshot;
    const Rect area{100, 200, 300, 150};
    QStringList saved;
};

} // namespace

TEST_F(RecordingFlowTest, TheCountdownCountsOnThePanelAndTheTrayAndTheShortcutCancelsIt) {
    testSettings().recordingDelay.set(CaptureDelay::three);
    struct Step {
        int number;
        QString panelText;
        bool panelVisible;
        QString traySymbol, trayTitle;
    };
    std::vector<Step> steps;
    // Each countdown step records what the panel and the tray show at that moment, so the checks
    // below see every step and not only the last.
    QObject::connect(&flow, &RecordingFlow::countdownShown, [&](int n) {
        CountdownPanel* panel = flow.countdownPanel();
        steps.push_back({n, panel ? panel->label()->text() : QString(), panel && panel->isVisible(), tray.symbolName(),
                         tray.title()});
    });

    flow.recordDisplay(snapshot, area);
    // The state changes synchronously inside recordDisplay, before any event loop runs.
    EXPECT_EQ(flow.state(), RecordingFlow::State::countingDown);
    ASSERT_TRUE(waitForState(RecordingFlow::State::recording));
    EXPECT_EQ(tray.look(), StatusItemController::Look::recording);
    ASSERT_EQ(steps.size(), 3u);
    for (int n = 3; n >= 1; --n) {
        SCOPED_TRACE(n);
        // Steps arrive counting down: n = 3 is steps[0] and n = 1 is steps[2].
        const Step& step = steps[size_t(3 - n)];
        EXPECT_EQ(step.number, n);
        EXPECT_EQ(step.panelText, QString::number(n));
        EXPECT_TRUE(step.panelVisible);
        EXPECT_EQ(step.traySymbol, "timer");
        EXPECT_EQ(step.trayTitle, " " + QString::number(n));
    }
    // Checked after the recording started, when the countdown panel must already be gone.
    EXPECT_FALSE(flow.countdownPanel()) << "gone once the recording starts";
    flow.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));
    EXPECT_EQ(tray.look(), StatusItemController::Look::idle);

    // The shortcut during the countdown: no recording, the panel gone, the tray idle.
    steps.clear();
    // Passing no area records the whole monitor; the first count is shown synchronously, hence
    // exactly one step at once.
    flow.recordDisplay(snapshot, std::nullopt);
    ASSERT_EQ(steps.size(), 1u);
    // A QPointer turns null when the panel is deleted, so the wait below also sees a deferred
    // deletion.
    QPointer<CountdownPanel> panel = flow.countdownPanel();
    ASSERT_TRUE(panel);
    // The shortcut during a countdown only cancels it: the state is idle at once and no capture
    // session opens.
    coordinator.hotkeyPressed();
    EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
    EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
    EXPECT_TRUE(waitUntil([&] { return !panel; }));
    // 800 ms outlasts the three 150 ms steps, so a countdown still running would have reached
    // another step or the recording state.
    spinEventLoop(800); // longer than the whole countdown
    EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_FALSE(coordinator.session()) << "the shortcut only cancelled";
    EXPECT_EQ(movieFiles().size(), 1u);
    // Only the first recording asked for a frame source; the cancelled countdown never got that
    // far.
    EXPECT_EQ(service.targets().size(), 1u);
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, AnAreaRecordingLeavesItsChromeOutStopsOnceAndTakesTheNextFreeName) {
    // Whatever second the recording starts in, its plain name is taken.
    const auto now = FileNaming::Clock::now();
    QDir().mkpath(movies());
    for (int s = 0; s < 5; ++s) {
        QFile taken(QDir(movies()).filePath(QString::fromStdString(FileNaming::fileName(
            FileNaming::recordingPrefix, now + std::chrono::seconds(s), "mp4", FileNaming::currentTimeZone()))));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    const QStringList before = movieFiles();

    recordArea();
    ASSERT_TRUE(flow.controlPanel() && flow.borderWindow());
    EXPECT_EQ(tray.look(), StatusItemController::Look::recording);
    ASSERT_EQ(service.targets().size(), 1u);
    const RecordingTarget target = service.targets()[0];
    EXPECT_EQ(target.kind, RecordingTarget::Kind::display);
    EXPECT_EQ(target.display.displayID, snapshot.display.displayID);
    // The target area is the recorded rectangle converted to the monitor's own coordinates with a
    // top-left origin, which needs the monitor's height.
    EXPECT_EQ(target.area, CaptureGeometry::displayLocalTopLeftRect(area, snapshot.screen.frame.height));
    // The pill and the border are left out of the frames, in that order.
    EXPECT_EQ(target.excludedWindows,
              (std::vector<uint64_t>{flow.controlPanel()->winId(), flow.borderWindow()->winId()}));
    // The output size equals the area's size: 300 × 150.
    EXPECT_EQ(target.outputSize, (PixelSize{300, 150}));

    // Stop twice, then the shortcut and a later start's --toolbar while the movie is finished.
    flow.stopRecording();
    // stopRecording switches to stopping synchronously, and the chrome is gone before the movie is
    // finished.
    EXPECT_EQ(flow.state(), RecordingFlow::State::stopping);
    EXPECT_EQ(tray.look(), StatusItemController::Look::processing);
    EXPECT_FALSE(flow.controlPanel() || flow.borderWindow());
    // A second stop, the shortcut and a toolbar start while stopping must neither start another
    // save nor open a capture.
    flow.stopRecording();
    coordinator.hotkeyPressed();
    coordinator.start(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));
    spinEventLoop(300);
    // Still one save after a further 300 ms, so none of the extra requests led to a second movie.
    EXPECT_EQ(saved.size(), 1);
    EXPECT_FALSE(coordinator.session()) << "no capture opened while the movie was finished";
    EXPECT_FALSE(coordinator.isPreparing());

    QStringList added = movieFiles();
    // Removing the names made beforehand leaves only the file the recording wrote.
    for (const QString& name : before) added.removeAll(name);
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^Screen Recording \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d \(2\)\.mp4$)")
                    .match(added[0])
                    .hasMatch())
        << added[0].toStdString();
    // The path given to movieSaved is the new file's full path in the save folder.
    EXPECT_EQ(saved[0], QDir(movies()).filePath(added[0]));
    EXPECT_GT(QFileInfo(saved[0]).size(), 0);
    EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, WhereTheFramesShowOurWindowsTheChromeStaysOffTheRecordedMonitor) {
    // Makes the frames include our own windows, so the flow has to keep its chrome away from the
    // recorded monitor.
    service.framesShowOurWindows = true;
    recordArea();
    EXPECT_FALSE(flow.borderWindow()) << "a border would be recorded";
    ASSERT_TRUE(flow.controlPanel());
    EXPECT_TRUE(flow.controlPanel()->isVisible());
    EXPECT_NE(flow.controlPanel()->screen(), snapshot.screen.qscreen.data()) << "the pill is on the other monitor";
    ASSERT_EQ(service.targets().size(), 1u);
    // Only the pill is excluded, as there is no border.
    EXPECT_EQ(service.targets()[0].excludedWindows, std::vector<uint64_t>{flow.controlPanel()->winId()});
    flow.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, RequestsThatWouldOpenACaptureStopARunningRecording) {
    // The shortcut, and what the tray's commands and a later start's --toolbar or --capture call.
    const std::vector<std::pair<const char*, std::function<void()>>> requests = {
        {"shortcut", [&] { coordinator.hotkeyPressed(); }},
        {"--toolbar", [&] { coordinator.start(std::nullopt, false); }},
        {"--capture", [&] { coordinator.start(CaptureMode::rectangle, true); }},
    };
    // Window mode is remembered beforehand so the end of the test can show no stopping request
    // overwrote it.
    testSettings().lastMode.set(CaptureMode::window);
    for (const auto& [what, request] : requests) {
        SCOPED_TRACE(what);
        // Counted per case, since each case adds one saved movie.
        const qsizetype before = saved.size();
        recordArea();
        // Each request arrives while recording and must put the flow into stopping at once.
        request();
        EXPECT_EQ(flow.state(), RecordingFlow::State::stopping);
        ASSERT_TRUE(waitUntil([&] { return saved.size() == before + 1; }, 15000));
        spinEventLoop(100);
        // Stopping the recording did not open a capture session as well.
        EXPECT_FALSE(coordinator.session());
    }
    EXPECT_EQ(testSettings().lastMode.value(), CaptureMode::window)
        << "a request that stopped a recording is not remembered as a mode";
}

TEST_F(RecordingFlowTest, AfterTheStopTheClipboardHoldsTheMovieFileAndANotificationAnnouncesIt) {
    // Both settings are on so that delivery copies the file and sends a notification.
    testSettings().autoCopy.set(true);
    testSettings().showNotifications.set(true);
    QStringList routed;
    // The router's first handler gathers any paths routed to it; the second handler is left empty.
    router.setHandlers(
        [&](const QList<QByteArray>& paths) {
            for (const QByteArray& path : paths) routed << QFile::decodeName(path);
        },
        {});
    recordArea();
    flow.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));

    const QByteArray uri = QUrl::fromLocalFile(saved[0]).toEncoded();
    // xclip lists the clipboard's offered formats, one per line.
    const QList<QByteArray> targets = readClipboardWithXclip("TARGETS").split('\n');
    EXPECT_TRUE(targets.contains("text/uri-list"));
    EXPECT_TRUE(targets.contains("x-special/gnome-copied-files"));
    EXPECT_EQ(readClipboardWithXclip("text/uri-list").trimmed(), uri);
    // The file manager format is "copy" followed by the file's URI on the next line.
    EXPECT_EQ(readClipboardWithXclip("x-special/gnome-copied-files"), "copy\n" + uri);

    // The notification is read from the server's log, which is polled until it holds exactly one
    // call.
    ASSERT_TRUE(waitUntil([&] { return notifications().size() == 1; }));
    EXPECT_EQ(notifications()[0].value("summary").toString(), "Recording saved");
    EXPECT_EQ(notifications()[0].value("body").toString(), QFileInfo(saved[0]).fileName());
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, ASaveFolderThatCannotTakeTheMovieIsRefusedAtTheStartLeavingNothing) {
    // A plain file named "blocked" makes creating the folder "blocked/movies" impossible.
    QFile blocker(folder.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where a folder should be
    blocker.close();
    QDir().mkpath(folder.filePath("locked"));
    // Presumably made read-only for this test's span, as its name suggests; the second row expects
    // "Permission denied".
    ReadOnlyFolder locked(folder.filePath("locked"));

    struct Row {
        const char* what;
        QString saveFolder;
        const char* message;
        const char* reason; // in the explanation
    };
    const Row rows[] = {
        {"not creatable", folder.filePath("blocked/movies"), "Couldn't create the save folder", "blocked"},
        {"read-only", folder.filePath("locked"), "Couldn't start recording", "Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        alerts.requests.clear();
        testSettings().saveFolder.set(row.saveFolder);
        flow.recordDisplay(snapshot, area);
        ASSERT_TRUE(waitUntil([&] { return !alerts.requests.empty(); }));
        EXPECT_EQ(alerts.requests[0].message, row.message);
        // The reason appears inside the alert's explanation, not as its whole text.
        EXPECT_TRUE(alerts.requests[0].informativeText.contains(row.reason))
            << alerts.requests[0].informativeText.toStdString();
        EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
        EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
        EXPECT_FALSE(flow.controlPanel() || flow.borderWindow());
    }
    // The read-only folder stays empty, so a refused start leaves no partial file behind.
    EXPECT_TRUE(QDir(folder.filePath("locked")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("blocked/movies")));
    // Both refusals come before any frame source is asked for.
    EXPECT_TRUE(service.targets().empty()) << "nothing was recorded";
}

TEST_F(RecordingFlowTest, AStreamThatEndsByItselfIsFinishedAndDeliveredAsIfStopped) {
    recordArea();
    *service.endNow = true;
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));
    EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
    EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
    EXPECT_FALSE(flow.controlPanel() || flow.borderWindow());
    EXPECT_GT(QFileInfo(saved[0]).size(), 0);
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, AWindowIsRecordedWithThePillOnItsScreenAndNoBorder) {
    // The window's centre lies on the right-hand monitor, which is where the pill is expected to
    // go.
    const PickableWindow window{{77, {2200, 100, 640, 480}, WindowLayer::normal, std::nullopt}, {2200, 500, 640, 480}};
    flow.recordWindow(window);
    ASSERT_TRUE(waitForState(RecordingFlow::State::recording));
    ASSERT_TRUE(flow.controlPanel());
    EXPECT_FALSE(flow.borderWindow());
    EXPECT_TRUE(snapshot.screen.qscreen && flow.controlPanel()->screen() == snapshot.screen.qscreen)
        << "the pill is on the screen holding the window's centre";
    ASSERT_EQ(service.targets().size(), 1u);
    const RecordingTarget target = service.targets()[0];
    EXPECT_EQ(target.kind, RecordingTarget::Kind::window);
    EXPECT_EQ(target.window, window.window);
    EXPECT_EQ(target.excludedWindows, std::vector<uint64_t>{flow.controlPanel()->winId()});
    // The output size is the window's own 640 × 480, and no border is made for a window recording.
    EXPECT_EQ(target.outputSize, (PixelSize{640, 480}));
    // A stop before the first frame leaves no movie to save (a loaded machine can be that slow).
    ASSERT_TRUE(waitUntil([&] { return *service.framesHandedOver > 0; }));
    flow.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, AStartTheDesktopRefusesIsToldAndLeavesNothing) {
    struct Row {
        const char* what;
        ScreenCaptureError refusal;
        const char* message; // of the alert; the permission alert's own without one
    };
    const Row rows[] = {
        {"permission", {ScreenCaptureError::permissionDenied, "Not allowed."}, nullptr},
        {"other", {ScreenCaptureError::noSuchDisplay, "The monitor is gone."}, "Couldn't start recording"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        alerts.requests.clear();
        // Each row's refusal is set just before its start; makeFrameSource then returns it instead
        // of a source.
        service.refusal = row.refusal;
        flow.recordDisplay(snapshot, area);
        ASSERT_TRUE(waitUntil([&] { return !alerts.requests.empty(); }));
        // Other refusals show the start-failure alert with the service's description as its
        // explanation; a permission refusal shows an alert offering to quit and reopen.
        if (row.message) {
            EXPECT_EQ(alerts.requests[0].message, row.message);
            EXPECT_EQ(alerts.requests[0].informativeText, row.refusal.description);
        } else {
            EXPECT_TRUE(alerts.requests[0].buttons.contains("Quit & Reopen Glimmerframe"));
        }
        EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
        EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
        EXPECT_FALSE(flow.controlPanel() || flow.borderWindow());
    }
    // Neither refusal leaves a movie file or a save.
    EXPECT_TRUE(movieFiles().isEmpty());
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(RecordingFlowTest, QuittingWhileRecordingFinishesTheMovie) {
    // A flow of its own, so destroying it mid-recording is what a quit does, while the fixture's
    // flow stays untouched.
    auto quitting = std::make_unique<RecordingFlow>(testSettings(), delivery, service, x11Platform().windowSystem());
    quitting->recordDisplay(snapshot, area);
    ASSERT_TRUE(waitUntil([&] { return quitting->state() == RecordingFlow::State::recording; }));
    spinEventLoop(500);
    // Destruction finishes the movie before returning: right after reset the file exists and is
    // complete enough for ffprobe.
    quitting.reset();

    ASSERT_EQ(movieFiles().size(), 1u);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            QDir(movies()).filePath(movieFiles()[0])});
    ASSERT_TRUE(probe.waitForFinished(15000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // About 500 ms were recorded, so more than 0.3 s is expected.
    EXPECT_GT(probe.readAllStandardOutput().trimmed().toDouble(), 0.3);
}

TEST_F(RecordingFlowTest, ADiskThatFillsUpEndsTheRecordingKeepsTheMovieAndSaysWhy) {
    const QByteArray mountPoint = QFile::encodeName(movies());
    QDir().mkpath(movies());
    // An 8 MB tmpfs over the save folder needs mount privileges; without them the test is skipped
    // rather than failed.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        QByteArray path;
        // MNT_DETACH unmounts lazily, so this also works while a file on the mount may still be
        // open.
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    recordArea();
    // Everything left is taken while it records.
    QFile filler(QDir(movies()).filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'x');
    // Writes 64 KiB blocks until a write or a flush fails, leaving the file system full while the
    // recorder still writes.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000)) << "stopped by itself";
    EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
    EXPECT_GT(QFileInfo(saved[0]).size(), 0) << "what was recorded is kept";
    // Exactly one alert: the early stop is reported once, and its explanation carries the system's
    // text for ENOSPC.
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, "The recording stopped early");
    EXPECT_TRUE(alerts.requests[0].informativeText.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << alerts.requests[0].informativeText.toStdString();
}

TEST_F(RecordingFlowTest, AFullDiskIsRefusedAtTheStart) {
    const QByteArray mountPoint = QFile::encodeName(movies());
    QDir().mkpath(movies());
    // Only 256 KB, and this start is expected to fail with ENOSPC.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    flow.recordDisplay(snapshot, area);
    ASSERT_TRUE(waitUntil([&] { return !alerts.requests.empty(); }));
    EXPECT_EQ(alerts.requests[0].message, "Couldn't start recording");
    EXPECT_TRUE(alerts.requests[0].informativeText.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << alerts.requests[0].informativeText.toStdString();
    EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
    // The refused start leaves no movie file behind.
    EXPECT_TRUE(movieFiles().isEmpty());
}

TEST(RecordingProgram, ARecordingOfTheScreenIsStoppedByALaterStartWithToolbar) {
    QTemporaryDir movies;
    ProgramRun program(ProgramRun::recordingSettings(movies.path()));
    // The pointer sits on the left-hand monitor, which is the one Return is to record.
    QProcess::execute("xdotool", {"mousemove", "500", "500"}); // on the left-hand monitor
    // Runs the real program as a separate process; its log is polled for the steps that follow.
    program.start({"--capture", "record"});
    ASSERT_TRUE(waitUntil([&] { return program.log().contains("toolbar shown"); }, 15000))
        << program.log().toStdString();
    QProcess::execute("xdotool", {"key", "Return"}); // records the screen under the pointer
    ASSERT_TRUE(waitUntil([&] { return program.log().contains("recording into"); }, 15000))
        << program.log().toStdString();
    spinEventLoop(1500);

    ProgramRun second;
    // A second process started with --toolbar hands over to the running one and exits with 0; the
    // first must stop and save rather than show another toolbar.
    second.start({"--toolbar"});
    EXPECT_TRUE(second.process.waitForFinished(15000));
    EXPECT_EQ(second.process.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return program.log().contains("recording saved as"); }, 15000))
        << program.log().toStdString();
    // "toolbar shown" appears only once, so the second start stopped the recording and opened
    // nothing.
    EXPECT_EQ(program.log().count("toolbar shown"), 1) << "the second start stopped, it opened nothing";

    const QStringList files = QDir(movies.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,profile,width,height:format=duration", "-of", "default=nw=1",
                            QDir(movies.path()).filePath(files[0])});
    ASSERT_TRUE(probe.waitForFinished(15000));
    const QString facts = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(facts.contains("codec_name=h264")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("profile=High")) << facts.toStdString();
    // The left-hand monitor is 1920 × 1080, so the whole-screen movie has exactly that size.
    EXPECT_TRUE(facts.contains("width=1920\nheight=1080")) << facts.toStdString();
    const QRegularExpression duration(R"(duration=([0-9.]+))");
    EXPECT_GT(duration.match(facts).captured(1).toDouble(), 1.0) << facts.toStdString();
}

TEST_F(RecordingFlowTest, StopOnThePillWhileTheRecorderStartsStopsItOnceStarted) {
    flow.recordDisplay(snapshot, area);
    ASSERT_TRUE(waitUntil([&] { return flow.controlPanel() != nullptr; }));
    // Two stops in a row while starting must lead to exactly one stop once the recorder has
    // started.
    flow.stopRecording(); // most likely still starting: the pill is already there
    flow.stopRecording();
    ASSERT_TRUE(waitForState(RecordingFlow::State::idle)) << "the stop was not lost";
    spinEventLoop(200);
    EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
    EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
    // Stopped before a frame was written there is no movie, and the user is told so.
    ASSERT_EQ(saved.size() + qsizetype(alerts.requests.size()), 1);
    if (!alerts.requests.empty()) {
        EXPECT_EQ(alerts.requests[0].message, "Couldn't save the recording");
        EXPECT_EQ(alerts.requests[0].informativeText, "The recording didn't capture any frames.");
    }
}

TEST_F(RecordingFlowTest, AStopWhileTheDesktopAsksWhatToShareCancelsTheStartQuietly) {
    // Lines come from the worker as well: kept under a lock of the test's own.
    std::mutex logMutex;
    QStringList logged;
    struct Restore {
        SystemLog::Sink previous;
        ~Restore() { SystemLog::setSink(std::move(previous)); }
    } restore{SystemLog::setSink([&](const std::string& line) {
        const std::lock_guard lock(logMutex);
        logged << QString::fromStdString(line);
    })};
    const auto cancelledLines = [&] {
        const std::lock_guard lock(logMutex);
        return logged.filter("recording cancelled before it started").size();
    };

    // The pill goes on the other monitor, so it already exists while the desktop asks.
    service.framesShowOurWindows = true; // the pill on the other monitor, as on Wayland
    // The pill's stop and the tray's call stopRecording; a later start's --toolbar and the
    // tray's capture commands come as the coordinator's start.
    const std::vector<std::pair<const char*, std::function<void()>>> stops = {
        {"pill or tray", [&] { flow.stopRecording(); }},
        {"shortcut", [&] { coordinator.hotkeyPressed(); }},
        {"--toolbar", [&] { coordinator.start(std::nullopt, false); }},
    };
    for (const auto& [what, stop] : stops) {
        SCOPED_TRACE(what);
        // A fresh question per case, so one case's cancel cannot answer the next case's start.
        auto question = std::make_shared<DesktopQuestion>();
        service.question = question;
        flow.recordDisplay(snapshot, area);
        ASSERT_TRUE(waitUntil([&] {
            const std::lock_guard lock(question->mutex);
            return question->asking;
        }));
        ASSERT_EQ(flow.state(), RecordingFlow::State::starting);
        ASSERT_TRUE(flow.controlPanel());
        // The movie's file already exists while the desktop asks; after the cancel it has to be
        // removed, as the check after the loop shows.
        ASSERT_EQ(movieFiles().size(), 1u) << "the movie's file is open while the desktop asks";
        const long before = cancelledLines();

        stop();
        stop(); // a second press while the first is handled changes nothing
        // Within 3 s, far less than the minute after which the question gives up on its own, so it
        // was the cancel that ended the start.
        ASSERT_TRUE(waitForState(RecordingFlow::State::idle, 3000)) << "the start was not given up";
        {
            const std::lock_guard lock(question->mutex);
            // The cancel reached the source, and its start() returned.
            EXPECT_TRUE(question->cancelled && question->returned);
        }
        EXPECT_FALSE(flow.controlPanel() || flow.borderWindow());
        EXPECT_EQ(tray.look(), StatusItemController::Look::idle);
        // Exactly one cancel line per case, whichever stop came first and even with two stops.
        EXPECT_EQ(cancelledLines(), before + 1);
        spinEventLoop(300);
        EXPECT_EQ(flow.state(), RecordingFlow::State::idle);
        EXPECT_FALSE(coordinator.session()) << "the stop opened no capture";
    }
    EXPECT_TRUE(movieFiles().isEmpty()) << movieFiles().join(", ").toStdString();
    EXPECT_TRUE(saved.isEmpty());
    // Cancelling while the desktop asks is not treated as a refusal: no alert and no permission
    // question appear.
    EXPECT_TRUE(alerts.requests.empty()) << "a cancel is no refusal: no alert, no permission question";

    // The next recording, with a desktop that shares at once, runs as ever.
    service.question.reset();
    // With no question set the service hands out synthetic sources again.
    recordArea();
    flow.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }, 15000));
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(RecordingFlowTest, QuittingWhileTheDesktopAsksWhatToShareDoesNotWaitForTheAnswer) {
    auto question = std::make_shared<DesktopQuestion>();
    service.question = question;
    auto quitting = std::make_unique<RecordingFlow>(testSettings(), delivery, service, x11Platform().windowSystem());
    quitting->recordDisplay(snapshot, area);
    ASSERT_TRUE(waitUntil([&] {
        const std::lock_guard lock(question->mutex);
        return question->asking;
    }));
    QElapsedTimer clock;
    clock.start();
    // Destroying the flow while start() waits must cancel the question instead of waiting up to
    // its minute; 5 s is the bound.
    quitting.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    {
        const std::lock_guard lock(question->mutex);
        EXPECT_TRUE(question->cancelled);
    }
    // A start abandoned on quit leaves no movie file.
    EXPECT_TRUE(movieFiles().isEmpty());
}
