#include "app/launch/AppDelegate.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/services/AppSettings.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/tray/SettingsWindowController.h"
#include "platform/GlobalShortcut.h"
#include "platform/SystemLog.h"

AppDelegate& AppDelegate::shared() {
    static AppDelegate* instance = new AppDelegate;
    return *instance;
}

AppDelegate::AppDelegate() {
    launchDate_.start();
    SettingsWindowController::install();
}

void AppDelegate::applicationDidFinishLaunching() {
    MainMenu::install();
    Notifier::shared().setUp();
    statusController_ = new StatusItemController(statusActions_, this);
    statusController_->rebuildMenu();
    // The capture coordinator's link to the tray; where the shortcut's
    // presses go (GlobalShortcut::pressed) is the program's wiring too.
    if (statusItemCreated_) statusItemCreated_(statusController_);
    registerHotkey();
    // A changed shortcut is registered on a later turn, after it is stored.
    connect(&AppSettings::shared(), &AppSettings::hotkeyChanged, this, &AppDelegate::registerHotkey,
            Qt::QueuedConnection);
    completeFirstLaunch();
}

void AppDelegate::registerHotkey() {
    AppSettings& settings = AppSettings::shared();
    const HotkeyPreset preset = settings.hotkey();
    const bool registered = shortcut_ && shortcut_->registerHotKey(preset.keyCode(), preset.carbonModifiers());
    if (!shortcut_) SystemLog::write("no global shortcut to register the setting with");
    settings.setHotkeyRegistrationFailed(!registered);
    // The shortcut beside "New Glimmer" and the warning item follow.
    if (statusController_) statusController_->rebuildMenu();
}

void AppDelegate::completeFirstLaunch() {
    AppSettings& settings = AppSettings::shared();
    if (settings.didCompleteFirstLaunch()) return;
    if (firstLaunchHeld_) return;
    settings.setDidCompleteFirstLaunch(true);
    // X11 asks no permission to capture the screen: nothing to request.
    MenuActions::shared().openSettings();
}

void AppDelegate::releaseFirstLaunch() {
    if (!firstLaunchHeld_) return;
    firstLaunchHeld_ = false;
    if (statusController_) completeFirstLaunch(); // else the launch sequence completes it
}

void AppDelegate::reopen() {
    bool anyVisible = false;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        // Windows only: not menus, tool tips, nor the tray's own icon window
        // or overlays, which bypass the window manager.
        const Qt::WindowType type = window->windowType();
        if ((type != Qt::Window && type != Qt::Dialog) || window->windowFlags().testFlag(Qt::BypassWindowManagerHint))
            continue;
        anyVisible = anyVisible || (window->isVisible() && !window->isMinimized());
    }
    if (!anyVisible && millisecondsSinceLaunch() > reopenGraceMilliseconds) MenuActions::shared().openSettings();
}

void AppDelegate::openFiles(const QStringList& paths) {
    for (const QString& path : paths) FileRouter::open(path);
}
