/*
 * Opens one top-level window per movie file, with a player above the actions bar, and keeps each
 * controller alive in a function-static list until its window closes. show() compares resolved
 * file paths to raise a window that is already open; otherwise it constructs a controller, adds it
 * to the list and shows its window. Closing the window, whether by the title bar, Escape or the
 * actions' close, runs windowWillClose. That method releases the player, takes the controller out
 * of the list and deletes it on a later turn. A handler connected once to aboutToQuit empties the
 * list while the application object still exists.
 */
#include "app/recording/RecordingResultWindowController.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include "app/recording/MoviePlayerView.h"
#include "app/recording/RecordingActionsView.h"
#include "app/services/AppActivation.h"
#include "app/services/SymbolIcons.h"

namespace {

// Every open controller, owned here until its window closes.
std::vector<std::unique_ptr<RecordingResultWindowController>>& openList() {
    // A function-local static is destroyed only after main returns, which is why closeAllOnQuit
    // empties it earlier.
    static std::vector<std::unique_ptr<RecordingResultWindowController>> list;
    return list;
}

// The top-level window, telling its controller when it is about to close.
class ResultWindow : public QWidget {
public:
    explicit ResultWindow(std::function<void()> willClose) : willClose_(std::move(willClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // Cleared before it is called, so a second close event does not run the callback again.
        if (willClose_) std::exchange(willClose_, nullptr)();
    }

private:
    std::function<void()> willClose_;
};

// On quitting, the windows still open go while the application object exists (the list itself
// would only be emptied after it, when widgets can no longer be destroyed).
void closeAllOnQuit() {
    // The lambda runs on the first call only, so aboutToQuit gets a single connection however many
    // windows open.
    static const bool connected = [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            // The list is swapped out, so the controllers, and with them their windows, are
            // destroyed at the end of this handler.
            auto open = std::exchange(openList(), {});
            for (const auto& controller : open) controller->player().release();
        });
        return true;
    }();
    (void)connected;
}

// canonicalFilePath resolves links and ".." but is empty when the file does not exist; the
// absolute path then stands in. Either way "./a.mp4" and its full path compare equal.
QString identity(const QString& path) {
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? file.absoluteFilePath() : canonical;
}

} // namespace

RecordingResultWindowController::RecordingResultWindowController(const QString& moviePath, AppSettings& settings,
                                                                 GifExportJob exportGif)
    : moviePath_(moviePath) {
    // The callback uses this: the controller owns the window, so it outlives every close event.
    window_ = std::make_unique<ResultWindow>([this] { windowWillClose(); });
    window_->setWindowTitle(QFileInfo(moviePath).fileName());
    window_->setWindowIcon(SymbolIcons::applicationIcon());
    window_->setAccessibleName(QFileInfo(moviePath).fileName());
    window_->setMinimumSize(minimumWidth, minimumHeight);
    window_->resize(width, height);

    player_ = new MoviePlayerView(moviePath, window_.get());
    QPointer<QWidget> window(window_.get());
    // The QPointer makes the close request do nothing if the window is already gone when the
    // actions call it.
    actions_ = new RecordingActionsView(moviePath, settings, std::move(exportGif), [window] {
        if (window) window->close(); // as the title bar's close button does
    });
    actions_->setParent(window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A stretch of 1 gives the player all extra height; the actions bar keeps its own.
    layout->addWidget(player_, 1);
    layout->addWidget(actions_);

    connect(player_, &MoviePlayerView::fullScreenToggled, this, &RecordingResultWindowController::toggleFullScreen);
    const auto shortcut = [this](const QKeySequence& keys, void (RecordingResultWindowController::*action)()) {
        auto* key = new QShortcut(keys, window_.get());
        // The key acts only while this window is active, so two result windows never both react.
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::Key_Escape), &RecordingResultWindowController::escape);
    shortcut(QKeySequence(Qt::Key_F), &RecordingResultWindowController::toggleFullScreen);
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), window_.get());
    connect(space, &QShortcut::activated, player_, &MoviePlayerView::togglePlayback);

    // With no screen reported, the window is left where the system places it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->size());
        // The available geometry leaves out panels and docks, so the window is centred on the free
        // area.
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

RecordingResultWindowController::~RecordingResultWindowController() = default;

RecordingResultWindowController* RecordingResultWindowController::show(const QString& moviePath, AppSettings& settings,
                                                                       GifExportJob exportGif) {
    const QString movie = identity(moviePath);
    for (const auto& open : openList()) {
        if (identity(open->moviePath_) != movie) continue;
        // A minimized window is restored first, since raising alone would leave it minimized.
        if (open->window_->isMinimized()) open->window_->showNormal();
        open->window_->raise();
        open->window_->activateWindow();
        return open.get();
    }
    // Makes sure the quit handler exists before the first controller enters the list.
    closeAllOnQuit();
    auto* controller = new RecordingResultWindowController(moviePath, settings, std::move(exportGif));
    openList().emplace_back(controller);
    controller->window_->show();
    AppActivation::windowOpened(controller->window_.get());
    return controller;
}

std::vector<RecordingResultWindowController*> RecordingResultWindowController::openControllers() {
    std::vector<RecordingResultWindowController*> controllers;
    for (const auto& open : openList()) controllers.push_back(open.get());
    return controllers;
}

void RecordingResultWindowController::toggleFullScreen() {
    if (window_->isFullScreen()) {
        window_->showNormal();
    } else {
        window_->showFullScreen();
    }
}

void RecordingResultWindowController::escape() {
    if (window_->isFullScreen())
        window_->showNormal();
    else
        window_->close();
}

void RecordingResultWindowController::windowWillClose() {
    player_->release();
    auto& list = openList();
    const auto entry = std::find_if(list.begin(), list.end(), [this](const auto& open) { return open.get() == this; });
    if (entry != list.end()) {
        // Released on a later turn: the window is still inside its close event.
        entry->release()->deleteLater();
        list.erase(entry);
    }
    AppActivation::windowClosed();
}
