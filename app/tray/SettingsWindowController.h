#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/services/AppSettings.h"
#include "app/services/MainMenu.h"
#include "app/tray/SettingsView.h"

// Owns the one settings window: "Glimmerframe Settings", 520 × 720, not
// resizable, with the application menu's commands. The window is built on
// show() and dropped when closed, so its states are read afresh each time it
// opens; they are read again whenever the window is shown or activated.
// One instance, made by the composition root. Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    // The menus' "Settings…" (menu.openSettings()) opens this window; its
    // window carries the menu's actions.
    SettingsWindowController(AppSettings& settings, MainMenu& menu, QObject* parent = nullptr);

    // Brings the window to the front, building it if needed.
    void show();

    // The open window and its content, or null.
    QWidget* window() const { return window_; }
    SettingsView* view() const { return view_; }

Q_SIGNALS:
    // The window added, updated or removed the desktop shortcut.
    void desktopBindingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();

    AppSettings& settings_;
    MainMenu& menu_;
    QPointer<QWidget> window_;
    QPointer<SettingsView> view_;
    bool refreshScheduled_ = false;
};
