#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/CaptureMode.h"

// The program's icon in the desktop's tray and its menu: what the program is
// doing (idle, counting down to a recording, recording, saving) and, while
// idle or counting down, the menu from which every kind of capture starts.
//
// The tray shows no text beside an icon, so the states are drawn into the icon
// itself, and the text that would stand beside it (a countdown's " 3", a
// recording's " 1:05") goes into the tool tip after the state's description.
//
// Without a tray on the desktop (no StatusNotifierItem host, no XEmbed tray)
// the program runs on, reachable through the shortcut and the commands to the
// running instance; the icon appears as soon as a tray does.
//
// One instance, owned by the application delegate. Main thread only.
class AppSettings;

class StatusItemController : public QObject {
    Q_OBJECT
public:
    // What the menu asks of the capture side; wired by the program.
    struct Actions {
        // A capture: no mode means the last used one.
        std::function<void(std::optional<CaptureMode> mode, bool fromMenu)> startCapture;
        std::function<void()> stopRecording;
        // The menus' "Settings…", and a file chosen with "Open Image in Editor…".
        std::function<void()> openSettings;
        std::function<void(const QString& path)> openFile;
    };

    enum class Look {
        idle,
        countdown,
        recording,
        processing
    };

    StatusItemController(AppSettings& settings, Actions actions, QObject* parent = nullptr);
    ~StatusItemController() override;

    // Builds the menu anew from the current settings and, while idle or
    // counting down, attaches it to the icon.
    void rebuildMenu();

    void showIdle();
    // A recording starts after remaining more seconds.
    void showCountdown(int remaining);
    // The elapsed time is refreshed every second.
    void showRecording(std::chrono::steady_clock::time_point startedAt);
    // The movie is being finished: clicks do nothing until showIdle().
    void showProcessing();

    Look look() const noexcept { return look_; }
    // The symbol drawn in the icon now, e.g. "scissors".
    QString symbolName() const { return symbolName_; }
    // The text that would stand beside the icon: "", " 3", " 1:05".
    QString title() const { return title_; }
    // What the icon's tool tip says: what it is doing, and while idle the
    // capture shortcut, "Glimmerframe (Shift+Super+4)", unless it was refused
    // (the keys the desktop says it bound, where it says so);
    // where the desktop's own shortcut runs the program, that one,
    // "Glimmerframe (Ctrl+Shift+Print on the desktop)".
    QString toolTip() const;

    // Asks the desktop (asynchronously) which of its shortcuts runs the
    // program, where the program offers such a binding, and names it in the
    // tool tip. Runs at start and whenever the binding was changed.
    void readDesktopBinding();

    // The menu as last built; the icon carries it only while attached.
    QMenu* menu() const { return menu_; }
    bool isMenuAttached() const;

    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }

protected:
    // A new application palette (a light or dark theme) draws the icon anew in its colours.
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // " m:ss" of whole seconds (the fraction dropped): " 0:07", " 12:30".
    static QString elapsedTitle(double seconds);

    // The feedback mail with this program's version and build and the
    // system's pretty name and kernel.
    static QString feedbackURL();
    // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
    static QString osDescription();

    // The menu's commands.
    void newGlimmer();
    void startMode(const QString& identifier);
    void setDelay(int seconds);
    void stopRecording();
    void openImage();
    void openFolder();
    void openSettings();
    void sendFeedback();
    void quit();

    // Refreshes the delay check marks; runs each time the menu opens.
    void menuNeedsUpdate();

    // A click on the icon: the menu while idle or counting down, stop while
    // recording, nothing while saving.
    void activated(QSystemTrayIcon::ActivationReason reason);

signals:
    // The icon went into a tray that appeared after the program started.
    void trayAppeared();

private:
    // The capture shortcut as bound: the desktop's words where it gave them, else the setting's.
    QString shortcutName() const;
    void createTrayIcon();
    void applyLook(const QString& symbolName, const QColor& tint, const QString& badge);
    void attachMenu(bool attached);
    void updateRecordingTitle();
    void checkForTray();

    AppSettings& settings_;
    Actions actions_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    QPointer<QMenu> menu_;
    bool menuAttached_ = false;
    Look look_ = Look::idle;
    QString symbolName_;
    QString description_;
    QString title_;
    QColor tint_;
    QString badge_;
    std::chrono::steady_clock::time_point recordingStartedAt_;
    std::unique_ptr<QTimer> recordingTimer_;
    QTimer trayWatch_;
    // The desktop's key that runs the program ("<Control><Shift>Print"), when it has one.
    QString desktopBinding_;
};
