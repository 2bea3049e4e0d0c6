// The settings window: one at most, its controls bound both ways to the
// settings, the desktop-shortcut switch, the autostart entry, the main menu's
// commands. Runs in tray_tests, whose settings live in a temporary folder.
#include <cerrno>
#include <gtest/gtest.h>
#include <system_error>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "app/services/AppActivation.h"
#include "app/services/AppSettings.h"
#include "app/services/MainMenu.h"
#include "app/services/Permissions.h"
#include "app/tray/SettingsView.h"
#include "app/tray/SettingsWindowController.h"
#include "core/BuildConfig.h"
#include "platform/Autostart.h"
#include "support/QtTestSupport.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSettings.h"

namespace {

// One settings window for the whole binary, as in the program.
SettingsWindowController& controller() {
    // Function-local statics are made in order on the first call, so the menu exists before the
    // controller that takes it by reference. Neither is ever deleted, so neither destructor runs
    // at exit.
    static auto* menu = new MainMenu;
    static auto* instance = new SettingsWindowController(testSettings(), *menu);
    return *instance;
}

// Opens the window for one test and closes it afterwards.
struct OpenWindow {
    OpenWindow() {
        // show() makes the window if none is open. The window and view pointers stay valid only
        // until it closes.
        controller().show();
        window = controller().window();
        view = controller().view();
    }
    ~OpenWindow() {
        // A test may already have closed the window itself, for example with Ctrl+W.
        if (controller().window()) controller().window()->close();
        // Closing is seen only later, so this waits until the controller reports no window.
        // Otherwise the next test's show() could get a window that is on its way out.
        waitUntil([] { return !controller().window(); });
    }
    template <typename T>
    T* find(const char* name) const {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        // A non-fatal check that names the missing object. The null return lets the caller ASSERT
        // on it.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Both are null until the constructor fills them from the controller.
    QWidget* window = nullptr;
    SettingsView* view = nullptr;
};

// The running desktop as the settings window judges it: XDG_CURRENT_DESKTOP,
// a name owned on the (private) session bus, and a stand-in for the desktop's
// keyboard settings program on the PATH, which notes how it was started.
struct RunningDesktop {
    // Declared first so that it is destroyed last, after the destructor body has put PATH back.
    QTemporaryDir bin;
    // Member initialisers run before the constructor body, so these hold the values from before
    // any change.
    QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    QByteArray savedPath = qgetenv("PATH");
    QString busName;

    // A null desktop unsets the variable. The bus name is remembered only when registering it
    // succeeds, so the destructor gives back only a name this object took.
    RunningDesktop(const char* desktop, const char* ownedName, bool keyboardSettings) {
        if (desktop)
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        else
            qunsetenv("XDG_CURRENT_DESKTOP");
        if (ownedName && QDBusConnection::sessionBus().registerService(ownedName)) busName = ownedName;
        if (keyboardSettings) {
            QFile tool(bin.filePath("gnome-control-center"));
            EXPECT_TRUE(tool.open(QIODevice::WriteOnly));
            // The script writes its arguments to startedWith(), so a test can tell whether it ran
            // and with what.
            tool.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(startedWith()).toUtf8());
            tool.close();
            // Owner-only permissions, including execute, so the PATH lookup can run it.
            tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The stand-in, or nothing, first; the tools the tests run (gsettings, bash) after it.
        qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    }
    ~RunningDesktop() {
        if (!busName.isEmpty()) QDBusConnection::sessionBus().unregisterService(busName);
        // qgetenv gives a null array for an unset variable, so isNull() tells unset apart from
        // empty and each is restored as it was.
        if (savedDesktop.isNull())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
        qputenv("PATH", savedPath);
    }
    QString startedWith() const { return bin.filePath("started-with"); }
};

// The program path back from an Exec value, by the desktop-entry rules:
// the value's escapes, then the quoting of the argument, then "%%".
QString programFromExec(const QString& exec) {
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            value += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            value += exec[i];
        }
    }
    // Unquoted values come back after the first pass only, with any "%%" left as it is.
    if (!value.startsWith(u'"') || !value.endsWith(u'"')) return value;
    QString argument;
    // The second pass drops the outer quotes, and each backslash keeps the character after it. For
    // example, "/x/glimmer \\"frame\\"" in the file becomes "/x/glimmer \"frame\"" after the first
    // pass and /x/glimmer "frame" after this one. A backslash just before the closing quote is
    // kept.
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == u'\\' && i + 2 < value.size()) ++i;
        argument += value[i];
    }
    return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Returns the text after the first line that starts with "Exec=", in any section. An unreadable
// file or a file with no such line gives an empty string.
QString execLine(const QString& entryPath) {
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
    return {};
}

} // namespace

TEST(SettingsWindow, OneWindowAtMostCountedWhileOpen) {
    // Compared with the count from before, since other windows may already be open.
    const int before = AppActivation::openWindows();
    controller().show();
    QWidget* window = controller().window();
    ASSERT_NE(window, nullptr);
    // A second show() must reuse the open window, not make another.
    controller().show();
    EXPECT_EQ(controller().window(), window);
    int titled = 0;
    // Counts every visible top-level window with the settings title, so a second window made by
    // any path would fail the test.
    for (QWidget* widget : QApplication::topLevelWidgets())
        titled += widget->isVisible() && widget->windowTitle() == "Glimmerframe Settings";
    EXPECT_EQ(titled, 1);
    EXPECT_EQ(AppActivation::openWindows(), before + 1);
    // The width is fixed and the minimum size equals the maximum, so the window cannot be resized.
    // The view inside it is at least 700 high.
    EXPECT_EQ(window->width(), 520);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_GE(controller().view()->height(), 700);

    window->close();
    // Closing is asynchronous, so the test waits before it checks the count again.
    EXPECT_TRUE(waitUntil([] { return !controller().window(); }));
    EXPECT_EQ(AppActivation::openWindows(), before);
    // After a close, show() must be able to make a new window.
    controller().show();
    EXPECT_NE(controller().window(), nullptr);
    controller().window()->close();
    EXPECT_TRUE(waitUntil([] { return !controller().window(); }));
}

TEST(SettingsWindow, ControlsAndSettingsFollowEachOther) {
    AppSettings& settings = testSettings();
    // Every setting is set true before the window opens, so every box must start checked. The
    // hotkey registration is marked as working.
    settings.autoCopy.set(true);
    settings.autoSave.set(true);
    settings.openEditorAfterCapture.set(true);
    settings.showNotifications.set(true);
    settings.hotkey.set(HotkeyPreset::commandShift4);
    settings.hotkeyRegistrationFailed.set(false);
    // A desktop that reports GNOME, owns the shell's bus name and has a keyboard settings program,
    // so the shortcut row is managed.
    RunningDesktop gnome("ubuntu:GNOME", "org.gnome.Shell", true);
    OpenWindow open;

    struct Toggle {
        const char* name;
        // A pointer to member picks the setting that each named box drives.
        Setting<bool> AppSettings::*setting;
    };
    const Toggle toggles[] = {
        {"autoCopy", &AppSettings::autoCopy},
        {"autoSave", &AppSettings::autoSave},
        {"openEditor", &AppSettings::openEditorAfterCapture},
        {"showNotifications", &AppSettings::showNotifications},
    };
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.name);
        auto* box = open.find<QCheckBox>(toggle.name);
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isChecked());
        // Checks the binding from box to setting. Setting the value back to true then checks the
        // binding from setting to box, and leaves every toggle on for the checks below.
        box->click();
        EXPECT_FALSE((settings.*toggle.setting).value());
        (settings.*toggle.setting).set(true);
        EXPECT_TRUE(box->isChecked());
    }

    auto* afterCapture = open.find<QLabel>("afterCaptureNote");
    ASSERT_TRUE(afterCapture);
    EXPECT_TRUE(afterCapture->isVisibleTo(open.window));
    // The note shows even while all four are on.
    EXPECT_EQ(afterCapture->text(), "With all four off, a capture is kept nowhere: it is taken and then dropped.");

    auto* picker = open.find<QComboBox>("hotkeyPicker");
    ASSERT_TRUE(picker);
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i) entries << picker->itemText(i);
    EXPECT_EQ(entries, (QStringList{"Shift+Super+4", "Shift+Super+5", "Shift+Super+S", "Ctrl+Shift+4",
                                    "Shift+Alt+Super+4", "Print"}));
    // Index 4 is the fifth entry, Shift+Alt+Super+4, which must store commandOptionShift4. Setting
    // controlShift4 must move the picker to index 3, Ctrl+Shift+4.
    picker->setCurrentIndex(4);
    EXPECT_EQ(settings.hotkey.value(), HotkeyPreset::commandOptionShift4);
    settings.hotkey.set(HotkeyPreset::controlShift4);
    EXPECT_EQ(picker->currentIndex(), 3);
    auto* state = open.find<QLabel>("shortcutState");
    EXPECT_TRUE(open.view->shortcutsManaged());
    // The state text names the chosen hotkey only while the desktop's shortcuts are on. Shortcuts
    // that an earlier run left off show a different text.
    if (state && !open.view->shortcutsDisabled()) {
        EXPECT_EQ(state->text(), "On. The desktop may take Ctrl+Shift+4 before Glimmerframe sees it.");
    }

    auto* note = open.find<QLabel>("registrationNote");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisibleTo(open.window));
    // The note follows hotkeyRegistrationFailed both ways, shown on true and hidden on false.
    settings.hotkeyRegistrationFailed.set(true);
    EXPECT_TRUE(note->isVisibleTo(open.window));
    EXPECT_EQ(note->text(), "This shortcut could not be registered. Another app may be using it.");
    settings.hotkeyRegistrationFailed.set(false);
    EXPECT_FALSE(note->isVisibleTo(open.window));

    // The folder row is there whether or not saving is on; Reset goes back
    // to ~/Pictures/Screenshots.
    settings.autoSave.set(false);
    // A path with a space in it; the tooltip must carry it whole.
    settings.saveFolder.set("/tmp/some where/shots");
    auto* path = open.find<QLabel>("folderPath");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->isVisibleTo(open.window));
    EXPECT_EQ(path->toolTip(), "/tmp/some where/shots");
    // The result of find is used without a null check, so a missing button fails the test with a
    // crash, not a message.
    open.find<QPushButton>("resetFolder")->click();
    EXPECT_EQ(settings.saveFolder.value(), AppSettings::defaultSaveFolder());
    EXPECT_EQ(path->toolTip(), AppSettings::defaultSaveFolder());
    // Puts back the values that later tests expect.
    settings.autoSave.set(true);
    settings.hotkey.set(HotkeyPreset::commandShift4);

    // Every control of ours says what it is (Qt's own, such as the menu
    // bar's overflow button, are Qt's).
    for (QWidget* control : open.window->findChildren<QWidget*>()) {
        // Only buttons and combo boxes are checked. Qt's own controls, whose object names start
        // with qt_, are skipped.
        if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control)) continue;
        if (control->objectName().startsWith("qt_")) continue;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    }
}

// A folder that cannot take a file is reported as soon as it is chosen, with the folder and the reason.
TEST(SettingsWindow, SaysAtOnceWhenTheSaveFolderCannotBeWritten) {
    AppSettings& settings = testSettings();
    // Saved here and put back at the end, since the settings store is shared by the whole binary.
    const QString before = settings.saveFolder.value();
    QTemporaryDir folder;
    OpenWindow open;
    auto* message = open.find<QLabel>("folderMessage");
    ASSERT_TRUE(message);
    // A subfolder that does not exist yet under a writable folder must give no message.
    settings.saveFolder.set(folder.filePath("shots"));
    EXPECT_FALSE(message->isVisibleTo(open.window)) << message->text().toStdString();
    {
        // The folder is read-only only inside this block, and writable again after it.
        ReadOnlyFolder readOnly(folder.path());
        if (!readOnly.readOnly()) GTEST_SKIP() << "cannot make a folder read-only here";
        settings.saveFolder.set(folder.path());
        EXPECT_TRUE(message->isVisibleTo(open.window));
        // The expected reason is the standard library's wording for EACCES.
        const QString reason = QString::fromStdString(std::generic_category().message(EACCES));
        EXPECT_TRUE(message->text().contains(reason)) << message->text().toStdString();
        EXPECT_TRUE(message->text().contains(folder.path())) << message->text().toStdString();
    }
    open.window->hide();
    open.window->show(); // showing again looks again
    // After the block the folder is writable, and showing the window again checks it again, so the
    // message must go away. The check is not immediate, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !message->isVisibleTo(open.window); }));
    settings.saveFolder.set(before);
}

TEST(SettingsWindow, TheDesktopShortcutSwitchAndItsMessages) {
    // A managed desktop. Its shortcuts must start on; otherwise the button states below would not
    // hold.
    RunningDesktop gnome("GNOME", "org.gnome.Shell", true);
    OpenWindow open;
    auto* turnOff = open.find<QPushButton>("turnOffShortcuts");
    auto* restore = open.find<QPushButton>("restoreShortcuts");
    auto* message = open.find<QLabel>("shortcutMessage");
    auto* state = open.find<QLabel>("shortcutState");
    ASSERT_TRUE(turnOff && restore && message && state);
    EXPECT_EQ(turnOff->text(), "Turn Off Desktop Shortcuts");
    EXPECT_EQ(restore->text(), "Restore Desktop Shortcuts");
    ASSERT_FALSE(open.view->shortcutsDisabled()) << "a fresh desktop has its shortcuts on";
    EXPECT_TRUE(turnOff->isEnabled());
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_FALSE(message->isVisibleTo(open.window));

    // Turning off disables its own button and enables Restore. Restore reverses both.
    turnOff->click();
    EXPECT_EQ(message->text(), "Desktop screenshot shortcuts turned off. If Shift+Super+4 still opens the desktop's "
                               "tool, log out and back in.");
    EXPECT_TRUE(message->isVisibleTo(open.window));
    EXPECT_FALSE(turnOff->isEnabled());
    EXPECT_TRUE(restore->isEnabled());
    EXPECT_EQ(state->text(), "Turned off. Glimmerframe handles screenshots.");

    restore->click();
    EXPECT_EQ(message->text(), "Desktop screenshot shortcuts restored.");
    EXPECT_TRUE(turnOff->isEnabled());
    EXPECT_FALSE(restore->isEnabled());

    // A desktop without the schemas: the script's own words in the message.
    QTemporaryDir nothing;
    // XDG_DATA_DIRS points at an empty folder, so the turn-off finds no schemas and fails. It is
    // restored right after the click, unset or set as before, and before the checks.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", nothing.path().toUtf8());
    turnOff->click();
    if (dataDirs.isNull())
        qunsetenv("XDG_DATA_DIRS");
    else
        qputenv("XDG_DATA_DIRS", dataDirs);
    EXPECT_TRUE(message->text().startsWith("Couldn't change the shortcuts automatically: This desktop has no GNOME "
                                           "screenshot shortcut settings"))
        << message->text().toStdString();
    EXPECT_TRUE(
        message->text().endsWith("). Use Keyboard Settings \u2192 Keyboard Shortcuts \u2192 Screenshots instead."))
        << message->text().toStdString();
    // Nothing was changed, so turning off is still offered.
    EXPECT_TRUE(turnOff->isEnabled());
}

// The desktop's screenshot shortcuts are switched only on a desktop that runs
// them (GNOME by name and on the bus), whatever schemas happen to be installed;
// Keyboard Settings… works only where a settings program is there to open.
TEST(SettingsWindow, TheShortcutRowJudgesTheRunningDesktop) {
    struct Case {
        const char* desktop;
        const char* ownedName;
        bool managed;
    };
    // The shortcuts are managed only when the desktop variable names GNOME and one of the listed
    // names is owned on the bus. Either one alone is not enough.
    const Case cases[] = {
        {"openbox", nullptr, false},
        {nullptr, "org.gnome.Shell", false}, // GNOME's names on the bus, but another desktop
        {"GNOME", nullptr, false},           // says GNOME, but nothing of it runs
        {"GNOME-Flashback:GNOME", "org.gnome.SettingsDaemon.MediaKeys", true},
        {"GNOME", "org.gnome.Shell", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.desktop ? row.desktop : "(unset)");
        // Each case runs twice, without and with a keyboard settings program on the PATH.
        for (bool keyboardSettings : {false, true}) {
            // Declared before the window, so the window closes before the environment is put back.
            RunningDesktop desktop(row.desktop, row.ownedName, keyboardSettings);
            OpenWindow open;
            auto* state = open.find<QLabel>("shortcutState");
            auto* turnOff = open.find<QPushButton>("turnOffShortcuts");
            auto* restore = open.find<QPushButton>("restoreShortcuts");
            auto* keyboard = open.find<QPushButton>("keyboardSettings");
            auto* message = open.find<QLabel>("shortcutMessage");
            ASSERT_TRUE(state && turnOff && restore && keyboard && message);
            EXPECT_EQ(open.view->shortcutsManaged(), row.managed);
            if (row.managed) {
                EXPECT_TRUE(state->text().startsWith("On. ")) << state->text().toStdString();
                EXPECT_TRUE(turnOff->isEnabled());
            } else {
                EXPECT_EQ(state->text(), "Not managed on this desktop. If it has screenshot keys of its own, change "
                                         "them in its settings.");
                EXPECT_FALSE(turnOff->isEnabled());
                EXPECT_FALSE(restore->isEnabled());
            }
            // The Keyboard button is enabled exactly when the program exists. When it does not,
            // the message shows and the button's tooltip repeats it.
            EXPECT_EQ(keyboard->isEnabled(), keyboardSettings);
            EXPECT_EQ(message->isVisibleTo(open.window), !keyboardSettings);
            if (!keyboardSettings) {
                EXPECT_EQ(message->text(), "No keyboard settings to open on this desktop.");
                EXPECT_EQ(keyboard->toolTip(), message->text());
                continue;
            }
            keyboard->click();
            // The program runs as a separate process, so the test waits for the file it writes,
            // which must hold the one argument keyboard.
            EXPECT_TRUE(waitUntil([&] {
                QFile started(desktop.startedWith());
                return started.open(QIODevice::ReadOnly) && started.readAll() == "keyboard\n";
            }));
        }
    }
}

// X11 asks no permission to capture: the window shows no permission row while
// capture works, offers no settings to open, and none of its texts names
// another desktop's places or keys.
TEST(SettingsWindow, SpeaksOfThisDesktopOnly) {
    // reset() leaves capture in an unknown state. The row then stays hidden, though its text
    // already says that capture works.
    Permissions::lastKnownScreenCapture().reset();
    OpenWindow open;
    auto* state = open.find<QLabel>("permissionState");
    auto* settingsButton = open.find<QPushButton>("openScreenCaptureSettings");
    ASSERT_TRUE(state && settingsButton);
    EXPECT_FALSE(Permissions::hasScreenCaptureSettings());
    EXPECT_FALSE(state->isVisibleTo(open.window)) << "no permission to speak of";
    EXPECT_EQ(state->text(), "Screen capture works. X11 asks no permission for it.");
    EXPECT_EQ(state->accessibleName(), state->text());
    EXPECT_FALSE(settingsButton->isVisibleTo(open.window));
    // Where capture does not work, the row comes back to say what can be wrong.
    Permissions::lastKnownScreenCapture() = false;
    open.view->refresh();
    EXPECT_TRUE(state->isVisibleTo(open.window));
    EXPECT_EQ(state->text(), "The X display lists no monitor to capture.");
    Permissions::lastKnownScreenCapture().reset();
    open.view->refresh();

    QStringList texts;
    // Gathers every tooltip, accessible name, label, button and group title, and every picker
    // entry in the window.
    for (QWidget* widget : open.window->findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName();
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* box = qobject_cast<QGroupBox*>(widget)) texts << box->title();
        if (auto* picker = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    }
    // None of the texts may contain any of the listed words or symbol characters.
    for (const QString& text : texts)
        for (const char* foreign : {"macOS", "System Settings", "Privacy & Security", "Finder", "Screen Recording",
                                    "\u2318", "\u21e7", "\u2325", "\u2303"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(foreign))) << text.toStdString();
}

TEST(SettingsWindow, LaunchAtLoginWritesAnEntryThatStartsThisExactPath) {
    QTemporaryDir folder;
    // The path holds a space, a dollar sign, a percent sign and double quotes, all of which the
    // Exec rules must escape.
    const QString program = folder.path() + "/Glimmer frame $HOME 100%/glimmer \"frame\"";
    SettingsView::setLoginItemProgram(program);
    OpenWindow open;
    auto* toggle = open.find<QCheckBox>("launchAtLogin");
    ASSERT_TRUE(toggle);
    // The box must show the entry's state as it was when the window opened. The entry is then
    // removed without refreshing the view.
    EXPECT_EQ(toggle->isChecked(), Autostart::isEnabled());
    Autostart::disable();

    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(Autostart::isEnabled());
    const QString exec = execLine(Autostart::entryPath());
    EXPECT_TRUE(exec.endsWith(" --at-login")) << exec.toStdString();
    // The " --at-login" suffix is cut off, and the rest must decode back to exactly the same
    // program path.
    EXPECT_EQ(programFromExec(exec.chopped(QStringLiteral(" --at-login").size())), program);
    QProcess validate;
    validate.start("desktop-file-validate", {Autostart::entryPath()});
    // The entry must also pass desktop-file-validate, which must be installed for this test.
    ASSERT_TRUE(validate.waitForFinished(10000)) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    // Turning the box off deletes the entry file itself, not only a setting in it.
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));

    // Made elsewhere while the window is open: seen when it is shown again.
    ASSERT_TRUE(Autostart::enable(program));
    open.window->hide();
    open.window->show();
    EXPECT_TRUE(waitUntil([&] { return toggle->isChecked(); }));
    Autostart::disable();

    // A folder that cannot hold the entry: the toggle stays off and says why.
    const QString autostart = QFileInfo(Autostart::entryPath()).absolutePath();
    // A plain file put where the autostart folder belongs, so no entry can be written into it.
    QDir(autostart).removeRecursively();
    QFile blocker(autostart);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open.window->hide();
    open.window->show();
    EXPECT_TRUE(waitUntil([&] { return !toggle->isChecked(); }));
    // The click tries to write the entry and fails, so the box must stay off and the message must
    // say why.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    auto* message = open.find<QLabel>("loginMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text().startsWith("Couldn't update the login item: ")) << message->text().toStdString();
    EXPECT_TRUE(message->isVisibleTo(open.window));
    // Removes the blocking file and clears the program override, leaving later tests with the
    // default program path.
    QFile::remove(autostart);
    SettingsView::setLoginItemProgram({});
}

// Without a tray the window is all there is to see: it says how to reach
// the program, and says nothing of it once a tray is there.
TEST(SettingsWindow, WithoutATrayItSaysHowToReachTheProgram) {
    AppSettings& settings = testSettings();
    // With this hotkey and a working registration, the note must name Ctrl+Shift+4.
    settings.hotkey.set(HotkeyPreset::controlShift4);
    settings.hotkeyRegistrationFailed.set(false);
    // Waits up to five seconds for no tray to be reported, since the note shows only then.
    ASSERT_TRUE(waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    OpenWindow open;
    auto* note = open.find<QLabel>("trayNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisibleTo(open.window));
    EXPECT_EQ(note->text(), "This desktop has no tray, so Glimmerframe shows no icon. To capture, press Ctrl+Shift+4 "
                            "or run \u201cglimmerframe --toolbar\u201d. Start Glimmerframe again to come back to this "
                            "window.");
    EXPECT_EQ(note->accessibleName(), note->text());
    // A shortcut that could not be taken is not offered.
    settings.hotkeyRegistrationFailed.set(true);
    EXPECT_TRUE(note->text().contains("To capture, run \u201cglimmerframe --toolbar\u201d."))
        << note->text().toStdString();
    EXPECT_FALSE(note->text().contains("Ctrl+Shift+4"));
    settings.hotkeyRegistrationFailed.set(false);
    settings.hotkey.set(HotkeyPreset::commandShift4);

    QProcess tray;
    // trayer provides a tray. The view shows it only after a refresh, and the tray is closed at
    // the end.
    tray.start("trayer", {"--expand", "true", "--widthtype", "request", "--edge", "top", "--align", "left"});
    ASSERT_TRUE(tray.waitForStarted());
    EXPECT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 8000));
    open.view->refresh();
    EXPECT_FALSE(note->isVisibleTo(open.window));
    tray.terminate();
    tray.waitForFinished(3000);
}

TEST(SettingsWindow, CarriesTheApplicationMenusCommands) {
    OpenWindow open;
    QStringList commands;
    // Each command is listed as its text, a tab and its shortcut. About has no shortcut, so
    // nothing follows its tab.
    for (const QAction* action : open.window->actions())
        commands << action->text() + "\t" + action->shortcut().toString(QKeySequence::PortableText);
    EXPECT_EQ(commands, (QStringList{"Settings\u2026\tCtrl+,", "Close Window\tCtrl+W", "Quit Glimmerframe\tCtrl+Q",
                                     "Minimize\tCtrl+M", "About Glimmerframe\t"}))
        << "no Hide, Hide Others or Show All: Linux desktops have no such thing";
    auto* bar = open.window->findChild<QMenuBar*>();
    ASSERT_TRUE(bar);
    QStringList menus;
    for (const QAction* menu : bar->actions()) menus << menu->text();
    EXPECT_EQ(menus, (QStringList{"File", "Window", "Help"}));

    // Help > About: the program's icon, its name and version, what it does, its licence.
    const auto about = MainMenu::createAboutBox();
    EXPECT_EQ(about->windowTitle(), "About Glimmerframe");
    // The text must start with the name and a version with at least two dotted numbers.
    EXPECT_TRUE(QRegularExpression("^Glimmerframe \\d+\\.\\d+").match(about->text()).hasMatch())
        << about->text().toStdString();
    EXPECT_TRUE(about->informativeText().contains("screenshots and screen recordings"));
    EXPECT_TRUE(about->informativeText().endsWith(QString::fromUtf8(BuildConfig::licenseText)));
    const QImage symbol = about->iconPixmap().toImage();
    ASSERT_FALSE(symbol.isNull());
    // Counts pixels with alpha above 128. For example, a 64-pixel-wide icon needs more than 64 of
    // them, more than a single row's worth.
    int inked = 0;
    for (int y = 0; y < symbol.height(); ++y)
        for (int x = 0; x < symbol.width(); ++x) inked += qAlpha(symbol.pixel(x, y)) > 128;
    EXPECT_GT(inked, symbol.width()) << "the icon is drawn, not blank";

    // Ctrl+W closes it.
    open.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(open.window));
    QTest::keyClick(open.window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([] { return !controller().window(); }));
}
