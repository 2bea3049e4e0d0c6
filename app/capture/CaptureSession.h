#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QtGui/qwindowdefs.h>

#include "app/capture/CaptureOutcome.h"
#include "app/capture/ToolbarModel.h"
#include "app/services/DisplaySnapshot.h"
#include "app/services/PickableWindow.h"
#include "core/CaptureMode.h"
#include "core/Geometry.h"
#include "core/RecordTarget.h"

class OverlayView;
class OverlayWindow;
class ToolbarPanel;
class WindowSystem;

// One interactive capture: the frozen snapshots full-screen on every monitor and the capture
// toolbar, from show() until the user has chosen what to capture or cancelled. It captures
// nothing itself; it reports exactly one CaptureOutcome through onFinish, after its windows
// have left the screen. Points are AppKit global (y up) unless said otherwise.
//
// The overlay views report to the session by signals and the toolbar's callbacks refer to it
// weakly; its owner keeps it alive until onFinish has run (and must not delete it from inside
// onFinish: deleteLater). The window system is the platform's and outlives the session. Main
// thread only.
class AppSettings;

class CaptureSession : public QObject {
    Q_OBJECT
public:
    using FinishCallback = std::function<void(const CaptureOutcome&)>;

    // The settings give the record target and delay to start with and keep the choices made.
    CaptureSession(std::vector<DisplaySnapshot> snapshots, std::vector<PickableWindow> windows, CaptureMode mode,
                   AppSettings& settings, WindowSystem& windowSystem, FinishCallback onFinish,
                   QObject* parent = nullptr);
    ~CaptureSession() override;

    const std::vector<DisplaySnapshot>& snapshots() const noexcept { return snapshots_; }
    const std::vector<PickableWindow>& windows() const noexcept { return windows_; }

    // One overlay per snapshot, same order, while shown; empty after close().
    const std::vector<QPointer<OverlayWindow>>& overlays() const noexcept { return overlays_; }
    ToolbarPanel* toolbar() const noexcept;
    ToolbarModel& toolbarModel() noexcept { return toolbarModel_; }
    bool finished() const noexcept { return finished_; }

    CaptureMode mode() const noexcept { return mode_; }
    // Remembers a still mode as the last one, clears every selection, re-fits the toolbar.
    void setMode(CaptureMode mode);
    RecordTarget recordTarget() const noexcept { return recordTarget_; }
    // Remembers the target, clears every selection, re-fits the toolbar.
    void setRecordTarget(RecordTarget target);

    // A hidden toolbar panel kept by the owner from session to session, used instead of a new
    // one (its widgets and window are made once); the session shows it with its own model and
    // hides it when it ends. The owner keeps it alive as long as the session. Before show().
    void useToolbar(ToolbarPanel* panel);

    // Puts the overlays and the toolbar on screen. Called once.
    void show();
    // Takes every window of the session off the screen and forgets it. Idempotent.
    void close();
    // Ends the session with an outcome, once: later calls do nothing.
    void finish(const CaptureOutcome& outcome);
    // Runs with the outcome while the overlays are still on the screen and have the keyboard,
    // right before finish() takes them off: what only a focused program may do (set the
    // clipboard on Wayland) is done here.
    void setBeforeClose(FinishCallback beforeClose) { beforeClose_ = std::move(beforeClose); }

    // The pointer moved: updates which window or screen is highlighted on every overlay.
    void mouseMoved(Point point);
    // A click (or Return) at a point: ends the session when it hits a window / with a screen.
    void pickWindow(Point point);
    void pickScreen(Point point);
    // The toolbar's choices.
    void selectFromToolbar(CaptureMode mode);
    void selectRecordTarget(RecordTarget target);
    // Records the first overlay's area selection (rounded outwards to whole points); nothing
    // without one.
    void startRecordingSelection();
    // Clears the area selection of every overlay view but `keep` (all of them when null).
    void clearSelections(const OverlayView* keep);

    // The first snapshot whose screen contains the point (left and top edges in), else the first.
    const DisplaySnapshot& snapshot(Point point) const;

protected:
    // Where the compositor gives the keyboard to the toolbar (Wayland), its keys go to the
    // overlay that would have had them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The session follows what the overlay view reports.
    void connectOverlay(OverlayView* view);
    void resetSelections();
    std::vector<WId> windowIds() const;

    std::vector<DisplaySnapshot> snapshots_;
    std::vector<PickableWindow> windows_;
    FinishCallback onFinish_;
    FinishCallback beforeClose_;
    QPointer<QWidget> keyView_; // the overlay view that takes the keys
    std::vector<QPointer<OverlayWindow>> overlays_;
    QPointer<ToolbarPanel> toolbar_;
    bool ownsToolbar_ = true; // made by the session, deleted when it closes
    ToolbarModel toolbarModel_;
    bool finished_ = false;
    CaptureMode mode_;
    RecordTarget recordTarget_;
    AppSettings& settings_;
    WindowSystem& windowSystem_;
    WId previousFocus_ = 0;
};
