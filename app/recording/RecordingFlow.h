#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include "app/recording/CountdownPanel.h"
#include "app/recording/RecorderError.h"
#include "app/recording/RecordingBorderWindow.h"
#include "app/recording/RecordingControlPanel.h"
#include "app/services/DisplaySnapshot.h"
#include "app/services/PickableWindow.h"
#include "app/services/RecordingControl.h"
#include "app/services/Screen.h"
#include "core/Geometry.h"
#include "platform/Expected.h"

class AppSettings;
class CaptureDelivery;
class ScreenCaptureService;
class ScreenRecorder;
class WindowSystem;

// One screen recording from the moment the user has chosen what to record until the movie is
// handed on: the start delay with its countdown, the file name in the save folder, the recorder,
// the chrome around the recording (border and control panel), the stop, and the movie's delivery
// (clipboard, notification, the window that shows it) through CaptureDelivery.
//
//   idle          record...: countingDown when a delay is set, else starting
//   countingDown  after the last number: starting; cancelPendingDelay (the shortcut): idle
//   starting      frames flow: recording; the folder refused or the start failed (an alert): idle;
//                 stopRecording (the pill, the tray, the shortcut) while the desktop still asks
//                 what to share: the start is cancelled, idle without a movie or an alert; a stop
//                 while a start that waits for nobody runs: recording, then at once stopping
//   recording     stopRecording (the pill, the tray, the shortcut) or a stream that ended by
//                 itself: stopping
//   stopping      the movie finished and delivered, or failed (an alert): idle
//
// Threads: everything here runs on the main thread. The recorder's start and stop block, so they
// run on a worker thread of the flow's own; their results come back to the main thread and are
// dropped when the flow is gone. A stop while starting calls the recorder's cancelStart on the
// main thread, while its start runs on the worker. The recorder's stream-error callback arrives on a capture or
// encoding thread and only queues a stop onto the main thread.
class RecordingFlow : public QObject, public RecordingControl {
    Q_OBJECT
public:
    enum class State {
        idle,
        countingDown,
        starting,
        recording,
        stopping
    };

    // settings, delivery, capture and windows outlive the flow.
    RecordingFlow(AppSettings& settings, CaptureDelivery& delivery, ScreenCaptureService& capture,
                  WindowSystem& windows, QObject* parent = nullptr);
    // A recording still running is finished (the program quits): the movie is kept.
    ~RecordingFlow() override;

    // The length of one countdown step (one second; tests shorten it).
    void setCountdownStep(std::chrono::milliseconds step) { countdownStep_ = step; }

    // Records a display, or with viewRect an area of it (overlay view space of the snapshot's
    // screen: points, y up from its bottom-left corner), after the start delay. Only when idle.
    void recordDisplay(const DisplaySnapshot& snapshot, std::optional<Rect> viewRect);
    // Records one window, followed as it moves, after the start delay. Only when idle.
    void recordWindow(const PickableWindow& window);

    // Stops a running recording and finishes its movie. While the recorder starts, the start is
    // cancelled where it waits for the desktop's answer (nothing is recorded, nothing is said);
    // a start that waits for nobody is stopped right after it has. Does nothing in any other
    // state, so a second press while the first is handled does nothing.
    void stopRecording();
    // Ends a countdown: no recording starts.
    void cancelPendingDelay();

    bool busy() const override { return state_ != State::idle; }
    void hotkeyPressed() override;

    State state() const noexcept { return state_; }
    // The chrome on screen now (null when none), for the program's tests.
    CountdownPanel* countdownPanel() const { return countdownPanel_; }
    RecordingBorderWindow* borderWindow() const { return borderWindow_; }
    RecordingControlPanel* controlPanel() const { return controlPanel_; }

    // Finishes a running recording now, blocking until the movie is complete (the program is
    // quitting: there is no later turn of the event loop to deliver it on).
    void finishNow();

Q_SIGNALS:
    // For the tray's looks: a countdown number, a started recording (counting from startedAt),
    // a movie being finished, and nothing going on any more.
    void countdownShown(int remaining);
    // The countdown is over; the recording starts now (the tray shows its idle look meanwhile).
    void countdownEnded();
    void recordingStarted(std::chrono::steady_clock::time_point startedAt);
    void processingStarted();
    void becameIdle();
    // A movie was finished and delivered.
    void movieSaved(const QString& path);

private:
    struct DisplaySource {
        DisplaySnapshot snapshot;
        std::optional<Rect> viewRect;
    };
    struct WindowSource {
        PickableWindow window;
    };
    using Source = std::variant<DisplaySource, WindowSource>;

    void afterRecordingDelay(const Rect& rect, const Screen& screen, Source source);
    void countdownTick();
    void endCountdown();
    void startRecording(const Source& source);
    void startFinished(const std::shared_ptr<ScreenRecorder>& recorder, unsigned generation,
                       const Expected<bool, RecorderError>& result);
    Q_INVOKABLE void streamEnded(unsigned generation);
    void stopFinished(const std::shared_ptr<ScreenRecorder>& recorder, const Expected<QString, RecorderError>& result);
    void closeCountdownPanel();
    void closeRecordingChrome();
    void becomeIdle();

    AppSettings& settings_;
    CaptureDelivery& delivery_;
    ScreenCaptureService* capture_; // the platform backend's; never null
    WindowSystem* windows_;         // the platform backend's; never null

    State state_ = State::idle;
    std::chrono::milliseconds countdownStep_{1000};

    // The countdown: the numbers still to show, the recording that follows it.
    QTimer pendingDelay_;
    std::vector<int> remainingSteps_;
    std::optional<Source> pendingSource_;

    // Every recording has its own number: a stream error queued by an earlier one is ignored.
    unsigned generation_ = 0;
    bool stopWhenStarted_ = false; // a stop (or the stream's end) came while the recorder started

    std::shared_ptr<ScreenRecorder> recorder_; // while starting, recording and stopping
    QThreadPool worker_;                       // the recorder's start and stop, one at a time
    std::atomic<bool> recorderStarted_{false}; // set by the worker when the start succeeded
    std::chrono::steady_clock::time_point startedAt_;

    // Top-level windows of our own, deleted when closed.
    QPointer<CountdownPanel> countdownPanel_;
    QPointer<RecordingBorderWindow> borderWindow_;
    QPointer<RecordingControlPanel> controlPanel_;
};
