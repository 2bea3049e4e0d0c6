#pragma once

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

#include "app/services/AppSettings.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/tray/StatusItemController.h"

class GlobalShortcut;

// The application's delegate: the launch sequence, re-open requests and files
// handed to the program. One instance, made by the composition root with the
// services it uses; main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(AppSettings& settings, MainMenu& menu, Notifier& notifier, const FileRouter& files,
                QObject* parent = nullptr);

    // The launch sequence of a normal start, in order.
    void applicationDidFinishLaunching();

    // A first start that carries a capture command: the first launch's
    // settings window is held back until releaseFirstLaunch(), so that it is
    // neither captured nor takes the keyboard from the capture overlays.
    void holdFirstLaunch() { firstLaunchHeld_ = true; }
    void releaseFirstLaunch();

    // A plain start by a person (a terminal, the application menu), not by
    // the login item and not carrying files or a command. Such a start on a
    // desktop without a tray shows the settings window, which says how to
    // reach the program; otherwise nothing would show that it runs. Set
    // before launch finishes.
    void setStartedByPerson(bool byPerson) { startedByPerson_ = byPerson; }

    // Another start of the program without files.
    void reopen();

    // Files handed to the program together, in the order given; names are
    // the system's bytes.
    void openFiles(const QList<QByteArray>& localPaths);

    // The platform's global shortcut, which registerHotkey() registers; it
    // outlives the delegate's use of it. Set before launch finishes; without
    // one the shortcut counts as refused.
    void setGlobalShortcut(GlobalShortcut& shortcut);

    // Registers the current shortcut setting and records whether that worked.
    void registerHotkey();

    // What the tray's menu asks of the capture side, and who hears of the
    // tray icon as soon as it exists. Both are set before launch finishes.
    void setStatusItemActions(StatusItemController::Actions actions) { statusActions_ = std::move(actions); }
    void setStatusItemCreated(std::function<void(StatusItemController*)> callback) {
        statusItemCreated_ = std::move(callback);
    }

    // The tray icon's controller; null until launch has finished.
    StatusItemController* statusController() const { return statusController_; }

    // Milliseconds since the delegate was created.
    qint64 millisecondsSinceLaunch() const { return launchDate_.elapsed(); }

    // Re-open within this time after start shows nothing.
    static constexpr qint64 reopenGraceMilliseconds = 3000;

private:
    void completeFirstLaunch();
    // Records how the registration stands now (the desktop answered later) and shows it.
    void showRegistration();

    AppSettings& settings_;
    MainMenu& menu_;
    Notifier& notifier_;
    const FileRouter& files_;
    QElapsedTimer launchDate_;
    StatusItemController::Actions statusActions_;
    std::function<void(StatusItemController*)> statusItemCreated_;
    bool firstLaunchHeld_ = false;
    bool startedByPerson_ = false;
    bool settingsShownAtLaunch_ = false;
    StatusItemController* statusController_ = nullptr; // owned (child)
    GlobalShortcut* shortcut_ = nullptr;               // the platform's
};
