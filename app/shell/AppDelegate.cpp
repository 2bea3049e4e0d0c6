#include "app/shell/AppDelegate.h"

#include <QApplication>
#include <QWidget>

#include "app/shell/AppSettings.h"
#include "app/shell/FileRouter.h"
#include "app/shell/MainMenu.h"
#include "app/shell/Notifier.h"

AppDelegate& AppDelegate::shared() {
    static AppDelegate* instance = new AppDelegate;
    return *instance;
}

AppDelegate::AppDelegate() { launchDate_.start(); }

void AppDelegate::applicationDidFinishLaunching() {
    MainMenu::install();
    Notifier::shared().setUp();
    // The tray icon, the capture coordinator's link to it and the global
    // shortcut's callback join here as they are built.
    registerHotkey();
    // A changed shortcut is registered on a later turn, after it is stored.
    connect(&AppSettings::shared(), &AppSettings::hotkeyChanged, this, &AppDelegate::registerHotkey,
            Qt::QueuedConnection);
    completeFirstLaunch();
}

void AppDelegate::registerHotkey() {
    // Until the X11 key grab exists there is nothing to register with: the
    // shortcut counts as not registered, which the tray and settings show.
}

void AppDelegate::completeFirstLaunch() {
    AppSettings& settings = AppSettings::shared();
    if (settings.didCompleteFirstLaunch()) return;
    settings.setDidCompleteFirstLaunch(true);
    // X11 asks no permission to capture the screen: nothing to request.
    MenuActions::shared().openSettings();
}

void AppDelegate::reopen() {
    bool anyVisible = false;
    for (const QWidget* window : QApplication::topLevelWidgets())
        anyVisible = anyVisible || (window->isVisible() && !window->isMinimized());
    if (!anyVisible && millisecondsSinceLaunch() > reopenGraceMilliseconds) MenuActions::shared().openSettings();
}

void AppDelegate::openFiles(const QStringList& paths) {
    for (const QString& path : paths) FileRouter::open(path);
}
