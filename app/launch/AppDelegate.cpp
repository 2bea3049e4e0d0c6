#include "app/launch/AppDelegate.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "app/services/AppSettings.h"
#include "platform/GlobalShortcut.h"
#include "platform/SystemLog.h"

AppDelegate::AppDelegate(AppSettings& settings, MainMenu& menu, Notifier& notifier, const FileRouter& files,
                         QObject* parent)
    : QObject(parent), settings_(settings), menu_(menu), notifier_(notifier), files_(files) {
    launchDate_.start();
}

void AppDelegate::applicationDidFinishLaunching() {
    notifier_.setUp();
    if (!statusActions_.openSettings) statusActions_.openSettings = [this] { menu_.openSettings(); };
    if (!statusActions_.openFile) statusActions_.openFile = [this](const QString& path) { files_.open(path); };
    statusController_ = new StatusItemController(settings_, statusActions_, this);
    statusController_->rebuildMenu();
    // The capture coordinator's link to the tray; where the shortcut's
    // presses go (GlobalShortcut::pressed) is the program's wiring too.
    if (statusItemCreated_) statusItemCreated_(statusController_);
    registerHotkey();
    // A changed shortcut is registered on a later turn, after it is stored.
    connect(&settings_.hotkey, &SettingSignal::changed, this, &AppDelegate::registerHotkey, Qt::QueuedConnection);
    completeFirstLaunch();
    if (startedByPerson_ && !settingsShownAtLaunch_ && !QSystemTrayIcon::isSystemTrayAvailable()) {
        SystemLog::write("started without a tray: showing the settings window, which says how to reach the program");
        settingsShownAtLaunch_ = true;
        menu_.openSettings();
    }
}

void AppDelegate::setGlobalShortcut(GlobalShortcut& shortcut) {
    if (shortcut_) disconnect(shortcut_, nullptr, this, nullptr);
    shortcut_ = &shortcut;
    connect(shortcut_, &GlobalShortcut::registrationChanged, this, &AppDelegate::showRegistration);
}

void AppDelegate::registerHotkey() {
    AppSettings& settings = settings_;
    const HotkeyPreset preset = settings.hotkey.value();
    const bool registered = shortcut_ && shortcut_->registerHotKey(preset.keyCode(), preset.modifierMask());
    if (!shortcut_) SystemLog::write("no global shortcut to register the setting with");
    settings.hotkeyRegistrationFailed.set(!registered);
    settings.hotkeyBoundKeys.set(shortcut_ ? shortcut_->boundKeys() : QString());
    // The shortcut beside "New Glimmer" and the warning item follow.
    if (statusController_) statusController_->rebuildMenu();
}

void AppDelegate::showRegistration() {
    AppSettings& settings = settings_;
    settings.hotkeyRegistrationFailed.set(!shortcut_->isRegistered());
    settings.hotkeyBoundKeys.set(shortcut_->boundKeys());
    if (statusController_) statusController_->rebuildMenu();
}

void AppDelegate::completeFirstLaunch() {
    AppSettings& settings = settings_;
    if (settings.didCompleteFirstLaunch.value()) return;
    if (firstLaunchHeld_) return;
    settings.didCompleteFirstLaunch.set(true);
    // X11 asks no permission to capture the screen: nothing to request.
    settingsShownAtLaunch_ = true;
    menu_.openSettings();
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
    if (!anyVisible && millisecondsSinceLaunch() > reopenGraceMilliseconds) menu_.openSettings();
}

void AppDelegate::openFiles(const QList<QByteArray>& localPaths) { files_.openLocal(localPaths); }
