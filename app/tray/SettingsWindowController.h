#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/tray/SettingsView.h"

// Owns the one settings window: "Glimmerframe Settings", 520 × 720, not
// resizable, with the application menu's commands. The window is built on
// show() and dropped when closed, so its states are read afresh each time it
// opens; they are read again whenever the window is shown or activated.
// Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    static SettingsWindowController& shared();

    // Makes the menus' "Settings…" (MenuActions) open this window.
    static void install();

    // Brings the window to the front, building it if needed.
    void show();

    // The open window and its content, or null.
    QWidget* window() const { return window_; }
    SettingsView* view() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsWindowController() = default;
    void scheduleRefresh();

    QPointer<QWidget> window_;
    QPointer<SettingsView> view_;
    bool refreshScheduled_ = false;
};
