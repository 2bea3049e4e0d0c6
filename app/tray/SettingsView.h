#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "app/tray/SystemShortcuts.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QLineEdit;
class AppSettings;
class QVBoxLayout;

// The settings window's content: five sections (Permissions, Shortcut, the
// desktop's screenshot shortcuts, After capture, General) bound both ways to
// the settings store, plus a few states of its own that are read when the
// view is made and again by refresh().
//
// Every control has an accessible name and an object name (for tests and
// assistive tools). Main thread only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(AppSettings& settings, QWidget* parent = nullptr);

    // Reads again whether there is a tray, whether capture works, whether this
    // desktop's screenshot shortcuts are ours to switch and are off, whether its
    // keyboard settings can be opened, whether the program starts at login and
    // whether the save folder can take files.
    void refresh();

    bool hasScreenCapture() const noexcept { return hasScreenCapture_; }
    bool shortcutsDisabled() const noexcept { return shortcutsDisabled_; }
    bool shortcutsManaged() const noexcept { return shortcutsManaged_; }
    const std::optional<QString>& shortcutMessage() const noexcept { return shortcutMessage_; }
    bool launchAtLogin() const noexcept { return launchAtLogin_; }
    const std::optional<QString>& loginMessage() const noexcept { return loginMessage_; }

    // Turns the desktop's screenshot shortcuts off or on and says how it went.
    void runShortcuts(SystemShortcuts::Action action);
    // Asks for a folder and stores it.
    void chooseFolder();
    // Writes or removes the autostart entry and shows the state that results.
    void setLaunchAtLogin(bool on);

    // The program the autostart entry starts: this one unless set (tests).
    static QString loginItemProgram();
    static void setLoginItemProgram(const QString& path);

    // Whether the window offers to bind the shortcut as a shortcut of the desktop itself
    // (running "glimmerframe --toolbar"): on a desktop whose portal binds no global shortcuts.
    // Set once by the composition root before the window is built.
    static void setOffersDesktopBinding(bool offers);
    static bool offersDesktopBinding();

Q_SIGNALS:
    // The desktop shortcut was added, updated or removed from this window.
    void desktopBindingChanged();

private:
    AppSettings& settings_;
    void buildPermissions(QVBoxLayout* layout);
    void buildShortcut(QVBoxLayout* layout);
    void buildDesktopShortcuts(QVBoxLayout* layout);
    void buildAfterCapture(QVBoxLayout* layout);
    void buildGeneral(QVBoxLayout* layout);
    void bindSettings();

    void showTrayNote();
    void showPermission();
    void showHotkey();
    void showDesktopShortcuts();
    void showLoginItem();
    void buildDesktopBinding(QWidget* box, QVBoxLayout* rows);
    void showDesktopBinding();
    void showFolder();

    bool hasScreenCapture_ = false;
    bool shortcutsDisabled_ = false;
    bool shortcutsManaged_ = false;
    std::optional<QString> shortcutMessage_;
    bool launchAtLogin_ = false;
    std::optional<QString> loginMessage_;

    QLabel* trayNote_ = nullptr;
    QWidget* permissionSection_ = nullptr;
    QLabel* permissionIcon_ = nullptr;
    QLabel* permissionText_ = nullptr;
    QWidget* permissionHelp_ = nullptr;

    QComboBox* hotkeyPicker_ = nullptr;
    QLabel* registrationNote_ = nullptr;
    QLabel* boundNote_ = nullptr; ///< the keys the desktop says it bound

    QLabel* desktopShortcutsIcon_ = nullptr;
    QLabel* desktopShortcutsText_ = nullptr;
    QPushButton* turnOffShortcuts_ = nullptr;
    QPushButton* restoreShortcuts_ = nullptr;
    QPushButton* keyboardSettings_ = nullptr;
    QLabel* shortcutMessageLabel_ = nullptr;
    QLabel* sessionProblem_ = nullptr;
    QWidget* desktopBinding_ = nullptr; // null where not offered
    QLabel* desktopBindingState_ = nullptr;
    QPushButton* addDesktopBinding_ = nullptr;
    QPushButton* removeDesktopBinding_ = nullptr;
    QWidget* desktopBindingLine_ = nullptr; // the line to add, with its copy button (other desktops)
    QLineEdit* desktopBindingText_ = nullptr;

    QCheckBox* autoCopy_ = nullptr;
    QCheckBox* autoSave_ = nullptr;
    QLabel* folderPath_ = nullptr;
    QLabel* folderMessage_ = nullptr;
    QCheckBox* openEditor_ = nullptr;
    QCheckBox* showNotifications_ = nullptr;

    QCheckBox* launchAtLoginToggle_ = nullptr;
    QLabel* loginMessageLabel_ = nullptr;
};
