// The tray icon and its menu, and the launch wiring of the
// delegate, under a private X server and session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPalette>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "app/launch/AppDelegate.h"
#include "app/services/AppSettings.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/services/SymbolIcons.h"
#include "app/tray/SettingsWindowController.h"
#include "app/tray/StatusItemController.h"
#include "core/CaptureMode.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "support/AlertRecorder.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"
#include "tray/TrayTestSupport.h"

namespace {

// This binary's settings, autostart entry and GSettings live in a folder of
// its own: set before anything reads them.
const bool isolated = [] {
    // The QTemporaryDir is static so the folder outlives this lambda and stays in place for the
    // whole run; a local one would be deleted on return and leave the variables pointing at
    // nothing.
    static QTemporaryDir home;
    // Every XDG config path now resolves inside the temporary folder, and the keyfile GSettings
    // backend writes its values there, so no test touches the user's own settings.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // isValid reports whether the folder was really created; the first test asserts it, so a
    // failed setup stops the run before any setting is written.
    return home.isValid();
}();

using Clock = std::chrono::steady_clock;

// The menu as text: "---" for a separator, "\t" before a shortcut, a
// submenu's items after " > " with their check marks.
QStringList describe(const QMenu* menu) {
    // Each action becomes one line in menu order, so a whole menu can be compared with EXPECT_EQ;
    // only one level of submenu is expanded.
    QStringList lines;
    for (const QAction* item : menu->actions()) {
        if (item->isSeparator()) {
            lines << "---";
            continue;
        }
        QString line = item->text();
        // PortableText gives the same spelling on every machine, so a line reads
        // "Settings…\tCtrl+," whatever the locale.
        if (!item->shortcut().isEmpty()) line += "\t" + item->shortcut().toString(QKeySequence::PortableText);
        if (item->menu()) {
            QStringList entries;
            for (const QAction* entry : item->menu()->actions())
                entries << QString(entry->isChecked() ? "[x] " : "[ ] ") + entry->text();
            line += " > " + entries.join(" | ");
        }
        lines << line;
    }
    return lines;
}

// Returns the first action whose text matches exactly, searching a submenu in full before the next
// top-level item; nullptr when nothing matches.
QAction* findItem(const QMenu* menu, const QString& title) {
    for (QAction* item : menu->actions()) {
        if (item->text() == title) return item;
        if (item->menu())
            if (QAction* inner = findItem(item->menu(), title)) return inner;
    }
    return nullptr;
}

// Records what the controller asks of the capture side: each start as its mode (nullopt when none
// is given) and whether the menu sent it, and how many stops were asked for.
struct Calls {
    std::vector<std::pair<std::optional<CaptureMode>, bool>> starts;
    int stops = 0;

    // The lambdas capture this, so the Calls object must outlive any controller built from these
    // actions; each test declares it before the controller.
    StatusItemController::Actions actions() {
        StatusItemController::Actions actions;
        actions.startCapture = [this](std::optional<CaptureMode> mode, bool fromMenu) {
            starts.emplace_back(mode, fromMenu);
        };
        actions.stopRecording = [this] { ++stops; };
        return actions;
    }
};

} // namespace

// Catches the locations the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registering this object for one scheme makes QDesktopServices::openUrl call open() with the
    // URL instead of launching a desktop program.
    explicit UrlCatcher(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handler is removed on destruction, so a later openUrl for this scheme is not routed to a
    // deleted object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(scheme_); }
    // Every URL received, in the order it arrived.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }

private:
    QString scheme_;
};

TEST(StatusItemController, TheMenuFollowsTheShortcutItsRegistrationAndTheDelay) {
    ASSERT_TRUE(isolated);
    // This is the shared test settings object; each row changes the hotkey, the failure flag and
    // the delay, and the last lines of the test restore the shortcut and clear the flag for the
    // tests that follow.
    AppSettings& settings = testSettings();
    // The four %N slots take "[x]" or "[ ]", so each row spells out which single delay is checked.
    const QString delays = "Recording Start Delay > %1 Start immediately | %2 Start after 3 seconds | %3 Start "
                           "after 5 seconds | %4 Start after 10 seconds";
    struct Row {
        HotkeyPreset preset;
        bool failed;
        CaptureDelay delay;
        QString newGlimmer, delayLine, warning;
    };
    // Each row pairs a preset, whether its registration failed and a delay with the expected first
    // menu line, delay line and warning; rows that did not fail expect no warning.
    const Row rows[] = {
        {HotkeyPreset::commandShift4,
         false,
         CaptureDelay::none,
         "New Glimmer (Shift+Super+4)",
         delays.arg("[x]", "[ ]", "[ ]", "[ ]"),
         {}},
        {HotkeyPreset::commandOptionShift4, true, CaptureDelay::five, "New Glimmer (Shift+Alt+Super+4)",
         delays.arg("[ ]", "[ ]", "[x]", "[ ]"), "\u26a0\ufe0e Shortcut Shift+Alt+Super+4 is unavailable"},
        {HotkeyPreset::controlShift4, true, CaptureDelay::ten, "New Glimmer (Ctrl+Shift+4)",
         delays.arg("[ ]", "[ ]", "[ ]", "[x]"), "\u26a0\ufe0e Shortcut Ctrl+Shift+4 is unavailable"},
        {HotkeyPreset::printScreen, true, CaptureDelay::none, "New Glimmer (Print)",
         delays.arg("[x]", "[ ]", "[ ]", "[ ]"), "\u26a0\ufe0e Shortcut Print is unavailable"},
        {HotkeyPreset::commandShiftS,
         false,
         CaptureDelay::three,
         "New Glimmer (Shift+Super+S)",
         delays.arg("[ ]", "[x]", "[ ]", "[ ]"),
         {}},
    };
    Calls calls;
    // One controller serves every row, so rebuildMenu must pick up the changed settings each time,
    // not only at construction.
    StatusItemController controller(testSettings(), calls.actions());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.newGlimmer.toStdString());
        settings.hotkey.set(row.preset);
        settings.hotkeyRegistrationFailed.set(row.failed);
        settings.recordingDelay.set(row.delay);
        controller.rebuildMenu();
        QStringList expected{row.newGlimmer,
                             "---",
                             "Rectangle Glimmer",
                             "Freeform Glimmer",
                             "Window Glimmer",
                             "Full screen Glimmer",
                             "Record Screen",
                             row.delayLine,
                             "---",
                             "Open Image in Editor\u2026",
                             "Open Screenshots Folder",
                             "---"};
        // The warning sits between the third separator and Settings, and only when registration
        // failed; the printScreen row, for example, adds its Print warning there.
        if (!row.warning.isEmpty()) expected << row.warning;
        expected << "Settings\u2026\tCtrl+,"
                 << "Send Feedback\u2026"
                 << "---"
                 << "Quit Glimmerframe\tCtrl+Q";
        EXPECT_EQ(describe(controller.menu()), expected);
        EXPECT_TRUE(controller.isMenuAttached());
    }
    // Every mode item shows its drawing.
    for (CaptureMode mode : CaptureMode::allCases()) {
        // Record has a title of its own; every other mode is expected under its mode title
        // followed by " Glimmer".
        const QString title =
            mode == CaptureMode::record ? "Record Screen" : QString::fromUtf8(mode.title().data()) + " Glimmer";
        const QAction* item = findItem(controller.menu(), title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        EXPECT_FALSE(item->icon().isNull()) << title.toStdString();
        // The action's data carries the mode's raw value, which ties each item to its mode apart
        // from its text.
        EXPECT_EQ(item->data().toString().toStdString(), mode.rawValue());
    }
    // Restores what later tests take for granted: a registered commandShift4 shortcut.
    settings.hotkeyRegistrationFailed.set(false);
    settings.hotkey.set(HotkeyPreset::commandShift4);
}

TEST(StatusItemController, TheDelayMarksAreRefreshedEachTimeTheMenuOpens) {
    AppSettings& settings = testSettings();
    settings.recordingDelay.set(CaptureDelay::none);
    Calls calls;
    StatusItemController controller(testSettings(), calls.actions());
    // The pointer is kept across all steps: the same menu object is refreshed, not replaced.
    QMenu* menu = controller.menu();

    settings.recordingDelay.set(CaptureDelay::ten); // chosen elsewhere, e.g. in the toolbar
    // Emitting aboutToShow by hand does what opening the menu does, so the marks are re-read from
    // settings without a real popup.
    emit menu->aboutToShow();
    EXPECT_TRUE(describe(menu).contains("Recording Start Delay > [ ] Start immediately | [ ] Start after 3 seconds | "
                                        "[ ] Start after 5 seconds | [x] Start after 10 seconds"));

    // Triggering an entry writes the delay to settings; the mark follows on the next aboutToShow.
    findItem(menu, "Start after 5 seconds")->trigger();
    EXPECT_EQ(settings.recordingDelay.value(), CaptureDelay::five);
    emit menu->aboutToShow();
    EXPECT_TRUE(describe(menu).contains("Recording Start Delay > [ ] Start immediately | [ ] Start after 3 seconds | "
                                        "[x] Start after 5 seconds | [ ] Start after 10 seconds"));
    controller.setDelay(7); // no such delay
    // Seven seconds matches no choice, and the stored delay becomes none rather than the five set
    // just before.
    EXPECT_EQ(settings.recordingDelay.value(), CaptureDelay::none);
}

TEST(StatusItemController, TheMenusCommandsReachTheCaptureSideAndTheDesktop) {
    AppSettings& settings = testSettings();
    Calls calls;
    StatusItemController controller(testSettings(), calls.actions());
    // The first menu item, the shortcut's own, starts a capture with no mode and fromMenu false,
    // while mode items pass their mode and true.
    findItem(controller.menu(), "New Glimmer (Shift+Super+4)")->trigger();
    findItem(controller.menu(), "Window Glimmer")->trigger();
    findItem(controller.menu(), "Record Screen")->trigger();
    controller.startMode("lasso"); // not a mode
    using Start = std::pair<std::optional<CaptureMode>, bool>;
    // The unknown name given to startMode adds nothing, so exactly the three menu starts are
    // expected.
    EXPECT_EQ(calls.starts, (std::vector<Start>{{std::nullopt, false},
                                                {CaptureMode(CaptureMode::window), true},
                                                {CaptureMode(CaptureMode::record), true}}));

    // Catching file URLs keeps a real file manager from opening and records the location that
    // would have been opened.
    UrlCatcher files("file");
    QTemporaryDir home;
    // The folder name holds a space and the folder does not exist yet.
    settings.saveFolder.set(home.filePath("glimmer shots"));
    findItem(controller.menu(), "Open Screenshots Folder")->trigger();
    EXPECT_TRUE(QFileInfo(home.filePath("glimmer shots")).isDir()) << "the folder is made before it is opened";
    EXPECT_EQ(files.urls, QList<QUrl>{QUrl::fromLocalFile(home.filePath("glimmer shots"))});
    {
        // Nothing can open a folder (no handler, no file manager or xdg-open on the PATH): we say so.
        QDesktopServices::unsetUrlHandler("file");
        // An empty temporary folder as PATH hides every helper program, and with
        // XDG_CURRENT_DESKTOP unset there is no desktop hint either, so opening the folder has
        // nothing to fall back on.
        QTemporaryDir emptyBin;
        const QByteArray path = qgetenv("PATH");
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", emptyBin.path().toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        AlertRecorder alerts;
        findItem(controller.menu(), "Open Screenshots Folder")->trigger();
        // The environment is restored before the assertions, because a failing ASSERT returns at
        // once and would leave PATH empty for every later test.
        qputenv("PATH", path);
        // isNull tells an unset variable from an empty one, so the variable is put back only if it
        // existed before.
        if (!desktop.isNull()) qputenv("XDG_CURRENT_DESKTOP", desktop);
        ASSERT_EQ(alerts.requests.size(), 1u);
        EXPECT_EQ(alerts.requests[0].message, "Couldn't open the screenshots folder");
        EXPECT_TRUE(alerts.requests[0].informativeText.startsWith("Nothing on this desktop opens folders"));
        EXPECT_TRUE(alerts.requests[0].informativeText.endsWith("\n" + home.filePath("glimmer shots")));
        // The catcher is registered again so the trigger outside this block is seen and its
        // destructor unregisters the same handler as before.
        QDesktopServices::setUrlHandler("file", &files, "open");
    }

    UrlCatcher mail("mailto");
    findItem(controller.menu(), "Send Feedback\u2026")->trigger();
    ASSERT_EQ(mail.urls.size(), 1);
    // The URL is checked in its encoded form: it must hold no '+', so spaces in the subject and
    // body are sent percent-encoded.
    const QString encoded = QString::fromLatin1(mail.urls.front().toEncoded());
    EXPECT_TRUE(encoded.startsWith("mailto:")) << encoded.toStdString();
    EXPECT_FALSE(encoded.contains('+')) << encoded.toStdString();
    // QUrlQuery decodes the items fully, so subject and body compare as plain text.
    const QUrlQuery query(mail.urls.front());
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "[Glimmerframe] Feedback");
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    // The body opens with two empty lines and a divider, then lists the app's version and build
    // and the OS name and kernel version from QSysInfo.
    EXPECT_TRUE(body.startsWith("\n\n----\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("\nApp: Glimmerframe 1.0.1 (10001)\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("\nOS: " + QSysInfo::prettyProductName() + ", Linux " + QSysInfo::kernelVersion()))
        << body.toStdString();
    // The save folder setting is emptied again so the temporary path, removed with home, does not
    // carry into later tests.
    settings.saveFolder.set({});
}

// The Open dialog offers the files the editor opens, and no others.
TEST(StatusItemController, TheOpenDialogListsOnlyWhatTheEditorOpens) {
    AppSettings& settings = testSettings();
    QTemporaryDir folder;
    settings.saveFolder.set(folder.path());
    // An empty shot.png in the save folder gives the dialog a real file to select.
    QFile shot(folder.filePath("shot.png"));
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
    shot.close();
    Calls calls;
    StatusItemController::Actions actions = calls.actions();
    QStringList opened;
    // openFile is set on the copy of the actions, so the opened path is recorded next to the Calls
    // callbacks.
    actions.openFile = [&](const QString& path) { opened << path; };
    StatusItemController controller(settings, actions);

    QStringList filters;
    // The dialog is modal and trigger() does not return while it is open, so a timer polling every
    // 20 ms answers it from within that nested event loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks before the dialog is up return early; the timer stops on the first tick that finds
        // it, so the dialog is answered once.
        if (!dialog) return;
        answer.stop();
        filters = dialog->nameFilters();
        dialog->selectFile(folder.filePath("shot.png"));
        // accept is invoked by name through the meta-object, as a click on Open would, and the
        // selected path is then passed to openFile.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(20);
    findItem(controller.menu(), "Open Image in Editor\u2026")->trigger();
    ASSERT_EQ(filters.size(), 1);
    // A filter such as "Label (*.png *.jpg)" gives the text after its first '(' less the final
    // ')', split on spaces: "*.png" and "*.jpg".
    const QStringList patterns = filters[0].section('(', 1).chopped(1).split(' ');
    // Upper-case *.PNG must be listed as well as the lower-case patterns.
    for (const char* readable : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp", "*.webp", "*.tif", "*.tiff", "*.PNG"})
        EXPECT_TRUE(patterns.contains(readable)) << readable << " in " << filters[0].toStdString();
    for (const char* refused : {"*.svg", "*.ico", "*.xpm", "*.tga", "*.icns", "*.pbm"})
        EXPECT_FALSE(patterns.contains(refused)) << refused << " in " << filters[0].toStdString();
    EXPECT_EQ(opened, QStringList{folder.filePath("shot.png")});
    settings.saveFolder.set({});
}

TEST(StatusItemController, ElapsedTimeIsWholeMinutesAndTwoDigitSeconds) {
    // Seconds are cut off, not rounded: 59.99 gives " 0:59" and 65.9 gives " 1:05"; minutes never
    // roll over into hours, so 7325 gives " 122:05", and a negative time shows " 0:00"; every
    // title starts with a space.
    const std::pair<double, const char*> rows[] = {
        {0, " 0:00"},    {7.9, " 0:07"},    {59.99, " 0:59"},  {60, " 1:00"}, {65.9, " 1:05"},
        {600, " 10:00"}, {750.2, " 12:30"}, {7325, " 122:05"}, {-3, " 0:00"},
    };
    for (const auto& [seconds, title] : rows) EXPECT_EQ(StatusItemController::elapsedTitle(seconds), title) << seconds;
}

TEST(StatusItemController, TheLooksAndWhatAClickDoesInEach) {
    AppSettings& settings = testSettings();
    // A known shortcut with no failure, so the idle tip names it.
    settings.hotkey.set(HotkeyPreset::commandShift4);
    settings.hotkeyRegistrationFailed.set(false);
    Calls calls;
    StatusItemController controller(testSettings(), calls.actions());
    EXPECT_EQ(controller.look(), StatusItemController::Look::idle);
    EXPECT_EQ(controller.symbolName(), "scissors");
    EXPECT_EQ(controller.toolTip(), "Glimmerframe (Shift+Super+4)");
    EXPECT_EQ(controller.trayIcon()->toolTip(), controller.toolTip());
    EXPECT_TRUE(controller.isMenuAttached());
    // The tip follows the shortcut as the menu does, and names none that was refused.
    settings.hotkey.set(HotkeyPreset::printScreen);
    // The tip is refreshed by rebuildMenu, the same call that updates the menu.
    controller.rebuildMenu();
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Glimmerframe (Print)");
    settings.hotkeyRegistrationFailed.set(true);
    controller.rebuildMenu();
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Glimmerframe");
    settings.hotkeyRegistrationFailed.set(false);
    settings.hotkey.set(HotkeyPreset::commandShift4);
    // A switch between light and dark themes draws the icon anew in the new colours.
    {
        const QPalette original = QApplication::palette();
        const QImage before = controller.trayIcon()->icon().pixmap(32).toImage();
        QPalette dark = original;
        // WindowText becomes white on a light palette and black on a dark one, so the colour
        // surely changes whichever theme is running.
        dark.setColor(QPalette::WindowText,
                      original.color(QPalette::WindowText).lightness() < 128 ? Qt::white : Qt::black);
        QApplication::setPalette(dark);
        // No explicit call redraws the icon: the palette change alone must change its pixels, and
        // the original palette must give back the same image.
        EXPECT_NE(controller.trayIcon()->icon().pixmap(32).toImage(), before);
        QApplication::setPalette(original);
        EXPECT_EQ(controller.trayIcon()->icon().pixmap(32).toImage(), before);
    }

    // During the countdown the menu stays attached and a click opens it.
    controller.showCountdown(3);
    EXPECT_EQ(controller.symbolName(), "timer");
    EXPECT_EQ(controller.title(), " 3");
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Countdown 3");
    EXPECT_TRUE(controller.isMenuAttached());
    // Emitting activated with Trigger is what a left click on a real tray icon sends.
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(waitUntil([&] { return controller.menu()->isVisible(); }, 2000)) << "a click opens the menu";
    controller.menu()->hide();

    // A start 65.5 seconds ago shows " 1:05"; within 2.5 seconds the title must tick to " 1:06",
    // so the timer runs about once a second.
    controller.showRecording(Clock::now() - std::chrono::milliseconds(65'500));
    EXPECT_EQ(controller.symbolName(), "stop.circle.fill");
    EXPECT_EQ(controller.title(), " 1:05");
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Stop recording 1:05");
    // While recording there is no menu at all: a click stops the recording instead.
    EXPECT_FALSE(controller.isMenuAttached());
    EXPECT_EQ(controller.trayIcon()->contextMenu(), nullptr) << "no menu on a right click either";
    EXPECT_TRUE(waitUntil([&] { return controller.title() == " 1:06"; }, 2500)) << "refreshed every second";
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Stop recording 1:06");
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(calls.stops, 1);
    EXPECT_FALSE(controller.menu()->isVisible());

    // Saving clears the title, stops the timer and ignores clicks.
    controller.showProcessing();
    EXPECT_EQ(controller.symbolName(), "hourglass");
    EXPECT_EQ(controller.toolTip(), "Saving");
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    // The event loop runs 1.2 seconds, long enough for a queued reaction to the click or another
    // timer tick to show.
    spinEventLoop(1200);
    EXPECT_EQ(calls.stops, 1) << "a click while saving does nothing";
    EXPECT_FALSE(controller.menu()->isVisible());
    EXPECT_FALSE(controller.isMenuAttached());
    EXPECT_EQ(controller.title(), "") << "the recording timer stopped";

    // Back to idle the menu returns, and none of the clicks above started a capture.
    controller.showIdle();
    EXPECT_EQ(controller.symbolName(), "scissors");
    EXPECT_TRUE(controller.isMenuAttached());
    EXPECT_TRUE(calls.starts.empty());
}

TEST(StatusItemController, WithoutATrayTheProgramSaysSoOnceAndTheIconComesWithTheTray) {
    // The test depends on starting with no tray on the private X server.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    LogCapture log;
    Calls calls;
    StatusItemController controller(testSettings(), calls.actions());
    // The missing tray is logged once, at construction.
    EXPECT_EQ(log.count("no system tray on this desktop"), 1);

    QProcess tray;
    // A tray program is started on the private display; the controller must notice it and emit
    // trayAppeared by itself.
    tray.start("trayer", {"--expand", "true", "--widthtype", "request", "--edge", "top", "--align", "left"});
    ASSERT_TRUE(tray.waitForStarted());
    bool appeared = false;
    QObject::connect(&controller, &StatusItemController::trayAppeared, [&] { appeared = true; });
    EXPECT_TRUE(waitUntil([&] { return appeared; }, 8000));
    // The "no tray" message is not repeated while waiting.
    EXPECT_EQ(log.count("no system tray on this desktop"), 1);
    EXPECT_EQ(log.count("a system tray appeared"), 1);
    // The tray lays its icons out after embedding them: click where the icon settled, not where
    // it was first seen.
    QRect settled;
    // The geometry counts as settled once it has stayed valid and unchanged for 300 ms; any change
    // restarts the timer.
    QElapsedTimer unchanged;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRect now = controller.trayIcon()->geometry();
            if (!now.isValid() || now != settled) {
                settled = now;
                unchanged.start();
                return false;
            }
            return unchanged.elapsed() >= 300;
        },
        8000));

    // A left click on the icon opens the menu.
    const QPoint centre = settled.center();
    // The pointer is really moved and clicked on the X server, so the click goes through the tray
    // program.
    runXdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return controller.menu()->isVisible(); }, 3000));
    controller.menu()->hide();

    // The tray is stopped so later tests again run without one.
    tray.terminate();
    tray.waitForFinished(3000);
}

TEST(Launch, TheShortcutIsRegisteredARefusalShowsInTheMenuAndANewShortcutIsTaken) {
    AppSettings& settings = testSettings();
    settings.didCompleteFirstLaunch.set(true);
    settings.hotkey.set(HotkeyPreset::commandShift4);
    // Another X client grabs Super+Shift+4 first, so the program's own registration of that
    // combination is refused.
    OtherXClient other;
    const xcb_keycode_t four = other.keycodeOf('4');
    const auto superShift = static_cast<std::uint16_t>(XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
    ASSERT_TRUE(other.grab(four, superShift));

    int presses = 0;
    // Kept to the end of the run, as the program keeps its own: the delegate holds on to it.
    static X11GlobalShortcut& shortcut = *new X11GlobalShortcut;
    // The connection is kept so it can be removed at the end: the static shortcut outlives the
    // local presses the lambda refers to.
    const auto pressed = QObject::connect(&shortcut, &GlobalShortcut::pressed, [&] { ++presses; });
    Calls calls;
    FileRouter files;
    Notifier notifier(QDBusConnection::sessionBus(), files);
    MainMenu menu;
    SettingsWindowController settingsWindow(testSettings(), menu);
    // The delegate gets the shortcut, the tray actions and a callback before launch;
    // applicationDidFinishLaunching must then build the tray, call the callback and only
    // afterwards register the shortcut.
    AppDelegate delegate(testSettings(), menu, notifier, files);
    delegate.setGlobalShortcut(shortcut);
    StatusItemController* created = nullptr;
    delegate.setStatusItemActions(calls.actions());
    delegate.setStatusItemCreated([&](StatusItemController* item) {
        created = item;
        EXPECT_FALSE(shortcut.isRegistered()) << "the tray first, then the shortcut";
    });
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created, delegate.statusController());
    // The refusal is stored in settings and shown as a warning in the menu.
    EXPECT_TRUE(settings.hotkeyRegistrationFailed.value());
    EXPECT_TRUE(describe(created->menu()).contains("\u26a0\ufe0e Shortcut Shift+Super+4 is unavailable"));

    // A new shortcut from the settings is registered on a later turn.
    settings.hotkey.set(HotkeyPreset::commandShift5);
    // The new hotkey is taken up on a later turn of the event loop, so the test waits for the
    // failure flag to clear.
    EXPECT_TRUE(waitUntil([&] { return !settings.hotkeyRegistrationFailed.value(); }));
    EXPECT_EQ(describe(created->menu()).front(), "New Glimmer (Shift+Super+5)");
    EXPECT_FALSE(describe(created->menu()).join("\n").contains("unavailable"));
    // A real key press on the X server must reach the shortcut's pressed signal.
    runXdotool({"key", "super+shift+5"});
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }));

    // The warning item and the menus' "Settings…" open the settings window.
    other.ungrab(four, superShift);
    ASSERT_FALSE(settingsWindow.window());
    // openSettings makes the settings window controller create its window; closing the window
    // destroys it, which waitUntil watches for.
    menu.openSettings();
    ASSERT_TRUE(settingsWindow.window());
    settingsWindow.window()->close();
    EXPECT_TRUE(waitUntil([&] { return !settingsWindow.window(); }));

    // A re-open request shows the settings window only after the first
    // seconds and when nothing of ours is on screen.
    if (delegate.millisecondsSinceLaunch() < AppDelegate::reopenGraceMilliseconds - 500) {
        delegate.reopen();
        EXPECT_FALSE(settingsWindow.window());
    }
    ASSERT_TRUE(
        waitUntil([&] { return delegate.millisecondsSinceLaunch() > AppDelegate::reopenGraceMilliseconds; }, 10000));
    // Any visible widget of the program's own counts, so reopen does nothing while this one is
    // shown.
    QWidget visible;
    visible.show();
    delegate.reopen();
    EXPECT_FALSE(settingsWindow.window());
    visible.hide();
    delegate.reopen();
    ASSERT_TRUE(settingsWindow.window());
    settingsWindow.window()->close();
    EXPECT_TRUE(waitUntil([&] { return !settingsWindow.window(); }));
    // The signal is disconnected and the key released because the shortcut is static and lives on
    // after this test.
    QObject::disconnect(pressed);
    shortcut.unregisterHotKey();
}

#include "StatusItemTest.moc"
