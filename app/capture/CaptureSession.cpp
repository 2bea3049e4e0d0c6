#include "app/capture/CaptureSession.h"

#include <QCoreApplication>
#include <QWindow>

#include "app/capture/OverlayView.h"
#include "app/capture/OverlayWindow.h"
#include "app/capture/ToolbarPanel.h"
#include "app/services/AppSettings.h"
#include "app/services/Screen.h"
#include "platform/WindowSystem.h"

namespace {

bool sameScreen(const Screen& a, const Screen& b) { return a.name == b.name && a.frame == b.frame; }

} // namespace

CaptureSession::CaptureSession(std::vector<DisplaySnapshot> snapshots, std::vector<PickableWindow> windows,
                               CaptureMode mode, AppSettings& settings, WindowSystem& windowSystem,
                               FinishCallback onFinish, QObject* parent)
    : QObject(parent), snapshots_(std::move(snapshots)), windows_(std::move(windows)), onFinish_(std::move(onFinish)),
      toolbarModel_(mode, settings.lastRecordTarget.value(), settings.recordingDelay.value()), mode_(mode),
      recordTarget_(settings.lastRecordTarget.value()), settings_(settings), windowSystem_(windowSystem) {}

CaptureSession::~CaptureSession() { close(); }

ToolbarPanel* CaptureSession::toolbar() const noexcept { return toolbar_; }

void CaptureSession::useToolbar(ToolbarPanel* panel) {
    if (!overlays_.empty() || toolbar_ || !panel) return;
    toolbar_ = panel;
    ownsToolbar_ = false;
}

void CaptureSession::show() {
    if (finished_ || !overlays_.empty() || snapshots_.empty()) return;
    const Point mouse = Screen::mouseLocation();
    // Whoever had the keyboard gets it back when the overlays go.
    previousFocus_ = windowSystem_.focusedWindow();

    for (const DisplaySnapshot& snapshot : snapshots_) {
        auto* overlay = new OverlayWindow(snapshot, mode_, recordTarget_,
                                          windowSystem_.aboveAllFlags(WindowSystem::AboveAll::overlay));
        connectOverlay(overlay->overlayView());
        overlays_.emplace_back(overlay);
    }

    // The toolbar, made (or brought up to date) and placed before anything shows.
    std::optional<Screen> toolbarScreen = Screen::containing(mouse);
    if (!toolbarScreen) toolbarScreen = Screen::main();
    if (!toolbarScreen) toolbarScreen = snapshots_.front().screen;
    if (toolbar_)
        toolbar_->setModel(toolbarModel_);
    else
        toolbar_ = new ToolbarPanel(toolbarModel_, windowSystem_);
    toolbar_->placeOn(*toolbarScreen);
    // Its picture goes to the server now, while the server has nothing else to do: the toolbar
    // can then show in the same batch as the overlays instead of after the toolkit has shown
    // them (which waits for the server to have drawn them) and drawn it.
    const bool toolbarPictured = windowSystem_.setFirstPicture(toolbar_->winId(), toolbar_->picture());

    // Every monitor's picture is frozen on the server before the first overlay covers anything
    // (monitors may overlap), a few milliseconds after the snapshots were taken; then all the
    // overlays are mapped together, each showing its picture at once.
    std::vector<WId> batch;
    for (const auto& overlay : overlays_) {
        if (!overlay->freezeBackground(windowSystem_)) continue;
        // The view first: mapped inside a window not yet shown, it costs nothing, and the
        // window's mapping then paints each pixel once.
        batch.push_back(overlay->overlayView()->winId());
        batch.push_back(overlay->winId());
    }
    // The toolbar joins them, above, only when every overlay is in the batch: the toolkit maps
    // the others later, over it.
    if (toolbarPictured && batch.size() == 2 * overlays_.size()) batch.push_back(toolbar_->winId());
    // The batch goes on the screen in one go: the toolkit waits for the server after each
    // window it shows, which would leave one monitor behind the other.
    windowSystem_.mapTogether(batch);
    // Shown in this order, the windows stack in it: overlays, then the toolbar above them.
    for (const auto& overlay : overlays_) {
        if (windowSystem_.overlaysFillScreen())
            overlay->showFullScreen();
        else
            overlay->show();
    }

    const QPointer<CaptureSession> self(this);
    toolbarModel_.onSelectMode = [self](CaptureMode mode) {
        if (self) self->selectFromToolbar(mode);
    };
    toolbarModel_.onSelectRecordTarget = [self](RecordTarget target) {
        if (self) self->selectRecordTarget(target);
    };
    toolbarModel_.onSelectDelay = [self](CaptureDelay delay) {
        if (self) self->settings_.recordingDelay.set(delay);
    };
    toolbarModel_.onStartRecording = [self] {
        if (self) self->startRecordingSelection();
    };
    toolbarModel_.lastStillMode = [self] {
        return self ? self->settings_.lastMode.value() : CaptureMode(CaptureMode::rectangle);
    };
    toolbarModel_.onCancel = [self] {
        if (self) self->finish({CaptureOutcome::Cancelled{}});
    };

    // The overlay of the toolbar's screen takes the keys, so Return and Escape work at once.
    // (Activating the application as a whole means nothing on X11.)
    OverlayWindow* key = overlays_.front();
    for (const auto& overlay : overlays_) {
        if (sameScreen(overlay->snapshot().screen, *toolbarScreen)) {
            key = overlay;
            break;
        }
    }
    // Where overlays are full-screen windows of the compositor's, the toolbar stays above its
    // overlay only as that window's transient.
    if (windowSystem_.overlaysFillScreen()) {
        toolbar_->winId();
        if (toolbar_->windowHandle() && key->windowHandle())
            toolbar_->windowHandle()->setTransientParent(key->windowHandle());
        // The compositor focuses the window mapped last, the toolbar, whatever it asks for: its
        // keys (Escape, Return) are handed to the overlay.
        keyView_ = key->overlayView();
        if (toolbar_->windowHandle()) toolbar_->windowHandle()->installEventFilter(this);
    }
    toolbar_->show();
    toolbar_->raise();
    key->activateWindow();
    windowSystem_.focus(key->winId());
    key->overlayView()->setFocus(Qt::OtherFocusReason);
    mouseMoved(mouse);
}

bool CaptureSession::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && keyView_ && toolbar_ &&
        watched == toolbar_->windowHandle()) {
        QCoreApplication::sendEvent(keyView_, event);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void CaptureSession::connectOverlay(OverlayView* view) {
    // Direct connections with the session as context: nothing arrives once it is gone.
    connect(view, &OverlayView::finishRequested, this, &CaptureSession::finish);
    connect(view, &OverlayView::pointerMoved, this, &CaptureSession::mouseMoved);
    connect(view, &OverlayView::windowPicked, this, &CaptureSession::pickWindow);
    connect(view, &OverlayView::screenPicked, this, &CaptureSession::pickScreen);
    connect(view, &OverlayView::recordingRequested, this, &CaptureSession::startRecordingSelection);
    connect(view, &OverlayView::selectionTaken, this, [this, view](bool hasSelection) {
        clearSelections(view);
        toolbarModel_.setCanStartRecording(hasSelection);
    });
    connect(view, &OverlayView::selectionsCleared, this, [this] {
        clearSelections(nullptr);
        toolbarModel_.setCanStartRecording(false);
    });
}

std::vector<WId> CaptureSession::windowIds() const {
    std::vector<WId> ids;
    for (const auto& overlay : overlays_) {
        if (overlay && overlay->internalWinId()) ids.push_back(overlay->internalWinId());
    }
    if (toolbar_ && toolbar_->internalWinId()) ids.push_back(toolbar_->internalWinId());
    return ids;
}

void CaptureSession::close() {
    const std::vector<WId> ids = windowIds();
    // Deleted later: close() often runs inside an event handler of one of these windows.
    for (const auto& overlay : overlays_) {
        if (!overlay) continue;
        overlay->hide();
        overlay->deleteLater();
    }
    overlays_.clear();
    if (toolbar_) {
        toolbar_->hide();
        // A kept one stays hidden for the next session.
        if (ownsToolbar_) toolbar_->deleteLater();
        toolbar_ = nullptr;
    }
    // Hiding only queues the unmapping: make sure the server has done it, so that whatever is
    // captured next (a window, for one) no longer has our windows on the screen.
    windowSystem_.waitUntilGone(ids);
    if (previousFocus_) {
        windowSystem_.restoreFocus(previousFocus_);
        previousFocus_ = 0;
    }
}

void CaptureSession::finish(const CaptureOutcome& outcome) {
    if (finished_) return;
    finished_ = true;
    if (beforeClose_) {
        const FinishCallback beforeClose = beforeClose_;
        beforeClose(outcome);
    }
    close();
    // A copy: the owner may release the session from inside the callback.
    const FinishCallback callback = onFinish_;
    if (callback) callback(outcome);
}

void CaptureSession::setMode(CaptureMode mode) {
    mode_ = mode;
    if (mode != CaptureMode::record) settings_.lastMode.set(mode);
    toolbarModel_.setMode(mode);
    for (const auto& overlay : overlays_) {
        if (!overlay) continue;
        overlay->overlayView()->setMode(mode);
        overlay->overlayView()->clearSelectionState();
        overlay->overlayView()->updateCursor();
    }
    resetSelections();
}

void CaptureSession::setRecordTarget(RecordTarget target) {
    recordTarget_ = target;
    settings_.lastRecordTarget.set(target);
    toolbarModel_.setRecordTarget(target);
    for (const auto& overlay : overlays_) {
        if (!overlay) continue;
        overlay->overlayView()->setRecordTarget(target);
        overlay->overlayView()->clearSelectionState();
        overlay->overlayView()->updateCursor();
    }
    resetSelections();
}

void CaptureSession::resetSelections() {
    toolbarModel_.setCanStartRecording(false);
    if (!overlays_.empty()) mouseMoved(Screen::mouseLocation());
    if (toolbar_) toolbar_->refit();
}

void CaptureSession::mouseMoved(Point point) {
    std::optional<Rect> hovered;
    if (mode_ == CaptureMode::window || (mode_ == CaptureMode::record && recordTarget_ == RecordTarget::window)) {
        for (const PickableWindow& window : windows_) {
            if (window.frame.contains(point)) {
                hovered = window.frame;
                break;
            }
        }
    }
    for (const auto& overlay : overlays_) {
        if (!overlay) continue;
        const Rect& frame = overlay->snapshot().screen.frame;
        OverlayView* view = overlay->overlayView();
        // Into this view's space: a window across two screens shows its part on each.
        view->setHoveredWindowRect(hovered ? std::optional<Rect>(hovered->offsetBy(-frame.minX(), -frame.minY()))
                                           : std::nullopt);
        view->setHoveredScreen(Screen::containsMouse(frame, point));
    }
}

void CaptureSession::pickWindow(Point point) {
    for (const PickableWindow& window : windows_) {
        if (!window.frame.contains(point)) continue;
        if (mode_ == CaptureMode::record)
            finish({CaptureOutcome::RecordWindow{window}});
        else
            finish({CaptureOutcome::Window{window.window}});
        return;
    }
    // The desktop or a window that cannot be picked: the session stays open.
}

void CaptureSession::pickScreen(Point point) {
    const DisplaySnapshot& chosen = snapshot(point);
    if (mode_ == CaptureMode::record)
        finish({CaptureOutcome::RecordDisplay{chosen, std::nullopt}});
    else
        finish({CaptureOutcome::Fullscreen{chosen}});
}

void CaptureSession::selectFromToolbar(CaptureMode mode) {
    // Full screen on the toolbar takes the screen under the pointer, the toolbar's own.
    if (mode == CaptureMode::fullscreen) {
        finish({CaptureOutcome::Fullscreen{snapshot(Screen::mouseLocation())}});
        return;
    }
    setMode(mode);
}

void CaptureSession::selectRecordTarget(RecordTarget target) {
    if (target == RecordTarget::fullscreen) {
        setRecordTarget(target); // remembered for next time
        finish({CaptureOutcome::RecordDisplay{snapshot(Screen::mouseLocation()), std::nullopt}});
        return;
    }
    setRecordTarget(target);
}

void CaptureSession::startRecordingSelection() {
    for (const auto& overlay : overlays_) {
        if (!overlay) continue;
        if (const auto& selection = overlay->overlayView()->selection()) {
            finish({CaptureOutcome::RecordDisplay{overlay->snapshot(), selection->integral()}});
            return;
        }
    }
}

void CaptureSession::clearSelections(const OverlayView* keep) {
    for (const auto& overlay : overlays_) {
        if (overlay && overlay->overlayView() != keep) overlay->overlayView()->clearSelection();
    }
}

const DisplaySnapshot& CaptureSession::snapshot(Point point) const { return snapshotAt(snapshots_, point); }
