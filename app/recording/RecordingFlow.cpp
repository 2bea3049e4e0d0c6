#include "app/recording/RecordingFlow.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStorageInfo>
#include <QWindow>

#include "app/recording/ScreenRecorder.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/OutputManager.h"
#include "app/services/Permissions.h"
#include "core/CaptureDelay.h"
#include "core/CaptureGeometry.h"
#include "core/FileNaming.h"
#include "platform/FrameSource.h"
#include "platform/ScreenCaptureService.h"
#include "platform/SystemLog.h"
#include "platform/WindowSystem.h"

namespace {

// Taken at both ends of each hand-over between the main thread and the
// recorder's worker (the start or stop to the worker, its result back). Qt's
// queues carry them, and their locking is invisible to ThreadSanitizer; this
// lock states the order for it. Not a member: taking it must read nothing that
// was handed over. Held only for moments, never while the recorder works.
std::mutex& handOverMutex() {
    static std::mutex mutex;
    return mutex;
}

// Below this much free space a recording would stop within its first second: refuse it at once.
constexpr qint64 minimumFreeBytes = 4 * 1024 * 1024;

// Another screen than the recorded one (the primary first), for the recording's chrome.
std::optional<Screen> otherScreen(const Screen& recorded) {
    const std::vector<Screen> screens = Screen::screens();
    const auto differs = [&](const Screen& s) {
        return s.qscreen ? s.qscreen != recorded.qscreen : !(s.frame == recorded.frame);
    };
    if (auto primary = Screen::primary(screens); primary && differs(*primary)) return primary;
    for (const Screen& screen : screens)
        if (differs(screen)) return screen;
    return std::nullopt;
}

// The desktop places a window where it likes on Wayland: should it put the pill on the recorded
// screen after all (now or later), the pill goes, rather than be recorded.
void keepOffScreen(QWidget* panel, const Screen& recorded) {
    QWindow* window = panel->windowHandle();
    if (!window || !recorded.qscreen) return;
    const auto check = [panel = QPointer<QWidget>(panel), screen = recorded.qscreen](QScreen* now) {
        if (!panel || !screen || now != screen) return;
        SystemLog::write("the recording's pill was placed on the recorded monitor: hidden");
        panel->hide();
    };
    QObject::connect(window, &QWindow::screenChanged, panel, check);
    check(window->screen());
}

// The screen a window is recorded on: the one containing its centre, else the main one, else the
// first.
std::optional<Screen> screenOfWindow(const PickableWindow& window) {
    if (auto screen = Screen::containing({window.frame.midX(), window.frame.midY()})) return screen;
    if (auto screen = Screen::main()) return screen;
    const std::vector<Screen> screens = Screen::screens();
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

// Why nothing can be recorded into folder, or nothing when it can: it must exist (it is made if
// missing), take files and have room for more than the first second.
std::optional<std::pair<QString, QString>> folderProblem(const QString& folder) {
    if (auto error = OutputManager::ensureFolder(folder))
        return std::pair{QStringLiteral("Couldn't create the save folder"), error->description};
    if (auto error = OutputManager::checkFolderWritable(folder))
        return std::pair{QStringLiteral("Couldn't start recording"), error->description};
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < minimumFreeBytes)
        return std::pair{QStringLiteral("Couldn't start recording"),
                         QStringLiteral("The folder “%1” has no room for a recording: %2")
                             .arg(folder, QString::fromLocal8Bit(std::strerror(ENOSPC)))};
    return std::nullopt;
}

} // namespace

RecordingFlow::RecordingFlow(AppSettings& settings, CaptureDelivery& delivery, ScreenCaptureService& capture,
                             WindowSystem& windows, QObject* parent)
    : QObject(parent), settings_(settings), delivery_(delivery), capture_(&capture), windows_(&windows) {
    worker_.setMaxThreadCount(1);
    pendingDelay_.setSingleShot(true);
    connect(&pendingDelay_, &QTimer::timeout, this, &RecordingFlow::countdownTick);
    // The event loop does not run again once the program quits: finish the movie while the
    // windows still exist.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &RecordingFlow::finishNow);
}

RecordingFlow::~RecordingFlow() { finishNow(); }

void RecordingFlow::recordDisplay(const DisplaySnapshot& snapshot, std::optional<Rect> viewRect) {
    if (state_ != State::idle) return;
    const Rect frame = snapshot.screen.frame;
    const Rect over = viewRect ? viewRect->offsetBy(frame.x, frame.y) : frame;
    afterRecordingDelay(over, snapshot.screen, DisplaySource{snapshot, viewRect});
}

void RecordingFlow::recordWindow(const PickableWindow& window) {
    if (state_ != State::idle) return;
    const std::optional<Screen> screen = screenOfWindow(window);
    if (!screen) {
        SystemLog::write("no screen to record a window on");
        return;
    }
    afterRecordingDelay(window.frame, *screen, WindowSource{window});
}

void RecordingFlow::afterRecordingDelay(const Rect& rect, const Screen& screen, Source source) {
    remainingSteps_ = settings_.recordingDelay.value().countdown(/*forRecording=*/true);
    if (remainingSteps_.empty()) {
        // Started on a later turn, as after a countdown.
        state_ = State::starting;
        const unsigned generation = ++generation_;
        QTimer::singleShot(0, this, [this, generation, source = std::move(source)] {
            if (state_ == State::starting && generation == generation_) startRecording(source);
        });
        return;
    }
    Rect area = rect.intersection(screen.frame);
    if (area.isNull() || area.isEmpty()) area = screen.frame;
    countdownPanel_ = new CountdownPanel(area, *windows_);
    pendingSource_ = std::move(source);
    state_ = State::countingDown;
    countdownTick();
}

void RecordingFlow::countdownTick() {
    if (state_ != State::countingDown) return;
    if (remainingSteps_.empty()) {
        endCountdown();
        return;
    }
    const int remaining = remainingSteps_.front();
    remainingSteps_.erase(remainingSteps_.begin());
    if (countdownPanel_) countdownPanel_->showCount(remaining);
    emit countdownShown(remaining);
    pendingDelay_.start(countdownStep_);
}

void RecordingFlow::endCountdown() {
    closeCountdownPanel();
    emit countdownEnded();
    const std::optional<Source> source = std::exchange(pendingSource_, std::nullopt);
    if (!source) return becomeIdle();
    state_ = State::starting;
    ++generation_;
    startRecording(*source);
}

void RecordingFlow::cancelPendingDelay() {
    if (state_ != State::countingDown) return;
    pendingDelay_.stop();
    remainingSteps_.clear();
    pendingSource_.reset();
    closeCountdownPanel();
    becomeIdle();
}

void RecordingFlow::hotkeyPressed() {
    switch (state_) {
    case State::countingDown:
        cancelPendingDelay();
        break;
    case State::starting: // the desktop may be asking what to share: the press gives that up
    case State::recording:
        stopRecording();
        break;
    case State::idle:
    case State::stopping:
        break;
    }
}

void RecordingFlow::startRecording(const Source& source) {
    const QString folder = settings_.saveFolder.value();
    if (const auto problem = folderProblem(folder)) {
        SystemLog::write("recording not started: " + problem->second.toStdString());
        becomeIdle();
        showFailureAlert(problem->first, problem->second);
        return;
    }
    const QString path =
        QString::fromStdString(FileNaming::uniqueURL(folder.toStdString(), FileNaming::recordingPrefix,
                                                     FileNaming::Clock::now(), "mp4", FileNaming::currentTimeZone())
                                   .string());
    const unsigned generation = generation_;
    stopWhenStarted_ = false;
    auto recorder = std::make_shared<ScreenRecorder>(path);
    // Called on a capture or encoding thread while the recorder runs; the recorder is stopped
    // before this flow goes (finishNow), so the flow is still there to take the queued call.
    recorder->onStreamError = [this, generation](const QString& reason) {
        SystemLog::write("the recording's stream ended: " + reason.toStdString());
        // By name: the call and its argument are then made inside Qt's event queue, which
        // orders them for the main thread (a functor made here would be read there with no
        // order the thread sanitizer can see).
        QMetaObject::invokeMethod(this, "streamEnded", Qt::QueuedConnection, Q_ARG(unsigned, generation));
    };

    const QDateTime startDate = QDateTime::currentDateTime();
    startedAt_ = std::chrono::steady_clock::now();
    const QString shortcut = QString::fromUtf8(settings_.hotkey.value().displayName());
    const auto onStop = [self = QPointer<RecordingFlow>(this)] {
        if (self) self->stopRecording();
    };

    RecordingTarget target;
    std::optional<Rect> sourceRect;
    Size contentSize;
    double pixelScale = 1;
    // Where the frames cannot leave our windows out (a desktop portal's stream shows every
    // window, and there are no window levels or click-through to rely on), the chrome stays off
    // the recorded monitor: no border, the pill on another monitor, and without one no pill at
    // all (the tray and the shortcut stop the recording).
    const bool chromeOffPicture = !capture_->capabilities().recordingLeavesOutOwnWindows;
    if (const auto* display = std::get_if<DisplaySource>(&source)) {
        const Screen& screen = display->snapshot.screen;
        if (display->viewRect && !chromeOffPicture) {
            borderWindow_ =
                new RecordingBorderWindow(display->viewRect->offsetBy(screen.frame.x, screen.frame.y), *windows_);
            borderWindow_->show();
        }
        if (!chromeOffPicture) {
            controlPanel_ = new RecordingControlPanel(startDate, screen, shortcut, onStop, *windows_);
            controlPanel_->show();
        } else if (const std::optional<Screen> other = otherScreen(screen)) {
            controlPanel_ = new RecordingControlPanel(startDate, *other, shortcut, onStop, *windows_);
            controlPanel_->show();
            keepOffScreen(controlPanel_, screen);
        } else {
            SystemLog::write("recording without the pill: it would be in the picture (no other monitor)");
        }

        // The monitor as it is now (its place may have changed since the snapshot).
        target.kind = RecordingTarget::Kind::display;
        target.display = display->snapshot.display;
        if (auto displays = capture_->displays()) {
            for (const CaptureDisplay& current : *displays)
                if (current.displayID == target.display.displayID) target.display = current;
        }
        if (display->viewRect)
            sourceRect = CaptureGeometry::displayLocalTopLeftRect(*display->viewRect, screen.frame.height);
        target.area = sourceRect;
        contentSize = {screen.frame.width, screen.frame.height};
        pixelScale = display->snapshot.pixelScale();
    } else {
        const PickableWindow& window = std::get<WindowSource>(source).window;
        const Screen screen = screenOfWindow(window).value_or(Screen{});
        controlPanel_ = new RecordingControlPanel(startDate, screen, shortcut, onStop, *windows_);
        controlPanel_->show();
        target.kind = RecordingTarget::Kind::window;
        target.window = window.window;
        contentSize = {window.frame.width, window.frame.height};
        pixelScale = screen.backingScaleFactor;
    }
    if (controlPanel_) target.excludedWindows.push_back(controlPanel_->winId());
    if (borderWindow_) target.excludedWindows.push_back(borderWindow_->winId());

    recorder_ = recorder;
    recorderStarted_ = false;
    ScreenCaptureService* capture = capture_;
    const std::lock_guard request(handOverMutex());
    // Worker thread: the recorder's start blocks until frames flow.
    worker_.start([this, recorder, capture, target, sourceRect, contentSize, pixelScale, generation] {
        std::unique_lock(handOverMutex()).unlock(); // after the request was handed over
        auto result = recorder->start(*capture, target, sourceRect, contentSize, pixelScale);
        recorderStarted_ = result.hasValue();
        const std::lock_guard posting(handOverMutex());
        QMetaObject::invokeMethod(
            this,
            [this, recorder, generation, result] {
                std::unique_lock(handOverMutex()).unlock(); // after the result was handed over
                startFinished(recorder, generation, result);
            },
            Qt::QueuedConnection);
    });
}

void RecordingFlow::startFinished(const std::shared_ptr<ScreenRecorder>& recorder, unsigned generation,
                                  const Expected<bool, RecorderError>& result) {
    if (recorder != recorder_ || generation != generation_ || state_ != State::starting) return;
    if (result) {
        state_ = State::recording;
        SystemLog::write("recording into " + recorder->outputPath().toStdString());
        emit recordingStarted(startedAt_);
        // Stop was asked for (or the stream ended) while the recorder started: finish what there is.
        if (stopWhenStarted_) stopRecording();
        return;
    }
    const RecorderError& error = result.error();
    closeRecordingChrome();
    recorder_.reset();
    if (error.kind == RecorderError::Kind::cancelled) {
        // The user stopped while the desktop still asked: nothing to say, nothing was made.
        SystemLog::write("recording cancelled before it started");
        becomeIdle();
        return;
    }
    SystemLog::write("recording not started: " + error.description().toStdString());
    becomeIdle();
    if (error.kind == RecorderError::Kind::capture && error.permissionDenied)
        Permissions::showScreenCaptureAlert();
    else
        showFailureAlert(QStringLiteral("Couldn't start recording"), error.description());
}

void RecordingFlow::streamEnded(unsigned generation) {
    if (generation != generation_) return;
    // As if the user had stopped: the movie so far is finished and delivered.
    stopRecording();
}

void RecordingFlow::stopRecording() {
    if (state_ == State::starting) {
        if (!recorder_) {
            // The start is still queued for a later turn: it is dropped.
            SystemLog::write("recording cancelled before it started");
            ++generation_;
            becomeIdle();
            return;
        }
        // The pill is on screen while the recorder starts, which on Wayland lasts as long as the
        // desktop asks the user what to share: that wait is given up (the start then ends as
        // cancelled). A start that waits for nobody goes on, and the stop is kept for when it has.
        if (!stopWhenStarted_) {
            SystemLog::write("recording stopped while starting");
            recorder_->cancelStart();
        }
        stopWhenStarted_ = true;
        return;
    }
    if (state_ != State::recording || !recorder_) return;
    state_ = State::stopping;
    emit processingStarted();
    closeRecordingChrome();
    const std::shared_ptr<ScreenRecorder> recorder = recorder_;
    const std::lock_guard request(handOverMutex());
    // Worker thread: the recorder's stop writes what is queued and finishes the file.
    worker_.start([this, recorder] {
        std::unique_lock(handOverMutex()).unlock(); // after the request was handed over
        auto result = recorder->stop();
        const std::lock_guard posting(handOverMutex());
        QMetaObject::invokeMethod(
            this,
            [this, recorder, result] {
                std::unique_lock(handOverMutex()).unlock(); // after the result was handed over
                stopFinished(recorder, result);
            },
            Qt::QueuedConnection);
    });
}

void RecordingFlow::stopFinished(const std::shared_ptr<ScreenRecorder>& recorder,
                                 const Expected<QString, RecorderError>& result) {
    if (recorder != recorder_ || state_ != State::stopping) return;
    recorder_.reset();
    becomeIdle();
    if (!result) {
        SystemLog::write("recording not saved: " + result.error().description().toStdString());
        showFailureAlert(QStringLiteral("Couldn't save the recording"), result.error().description());
        return;
    }
    const QString path = *result;
    const QString interruption = recorder->interruption();
    SystemLog::write("recording saved as " + path.toStdString());
    delivery_.deliverMovie(path);
    emit movieSaved(path);
    if (!interruption.isEmpty()) {
        // The disk filled up or a write failed: what was recorded until then is kept.
        showFailureAlert(QStringLiteral("The recording stopped early"),
                         QStringLiteral("%1\nThe recording up to that moment is saved as “%2”.")
                             .arg(interruption, QFileInfo(path).fileName()));
    }
}

void RecordingFlow::finishNow() {
    cancelPendingDelay();
    // A start waiting for the desktop's answer would hold the quit up for minutes: given up.
    if (state_ == State::starting && recorder_) recorder_->cancelStart();
    // A start or a stop under way on the worker ends first.
    worker_.waitForDone();
    if (state_ == State::idle) return;
    closeRecordingChrome();
    const std::shared_ptr<ScreenRecorder> recorder = std::exchange(recorder_, nullptr);
    const bool mustStop = recorder && recorderStarted_ && (state_ == State::starting || state_ == State::recording);
    state_ = State::idle;
    if (!mustStop) return;
    auto result = recorder->stop();
    if (result)
        SystemLog::write("recording finished on quitting: " + result->toStdString());
    else
        SystemLog::write("recording not saved on quitting: " + result.error().description().toStdString());
}

void RecordingFlow::closeCountdownPanel() {
    // Nothing of the panel is on the stack here (it has no controls): it goes at once.
    delete countdownPanel_.data();
    countdownPanel_ = nullptr;
}

void RecordingFlow::closeRecordingChrome() {
    // Neither window is on the stack here: the pill calls its stop a turn after the click.
    delete borderWindow_.data();
    borderWindow_ = nullptr;
    delete controlPanel_.data();
    controlPanel_ = nullptr;
}

void RecordingFlow::becomeIdle() {
    state_ = State::idle;
    emit becameIdle();
}
