// The program on a Wayland desktop whose portal binds no global shortcuts (GNOME 43, sway): on
// GNOME its shortcut becomes a desktop custom shortcut running "glimmerframe --toolbar", added
// beside the user's own and removed without touching them; on sway the settings window gives
// the line for sway's configuration. A key press then opens the toolbar of the running program.
// And the program recording a screen: started by "--capture record", stopped by a later
// "--toolbar", the movie checked with ffprobe; where the desktop cannot share the screen (sway
// without GPU buffers), a clear refusal at once; a stop while the desktop still asks what to share
// cancels the start. And a capture from the command line, which finds no window of the program
// focused, on its way to the clipboard.
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/tray/DesktopShortcutBinding.h"
#include "app/tray/SettingsView.h"
#include "app/tray/StatusItemController.h"
#include "core/HotkeyPreset.h"
#include "platform/screencast/ScreenCastSession.h"
#include "support/ProgramRun.h"
#include "support/TestSettings.h"
#include "wayland/WaylandSupport.h"

using namespace waylandtest;

namespace {

const QString listSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString userEntry = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

QString gsettings(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList customKeybindings() {
    return DesktopShortcutBinding::parseStringArray(
        gsettings({QStringLiteral("get"), listSchema, QStringLiteral("custom-keybindings")}));
}

std::optional<DesktopShortcutBinding::Bound> readBinding() {
    std::optional<std::optional<DesktopShortcutBinding::Bound>> answer;
    QObject context;
    DesktopShortcutBinding::read(&context, [&](std::optional<DesktopShortcutBinding::Bound> bound) { answer = bound; });
    waitUntil([&] { return answer.has_value(); }, 15000);
    return answer.value_or(std::nullopt);
}

QString change(const std::function<void(QObject*, std::function<void(QString)>)>& call) {
    std::optional<QString> answer;
    QObject context;
    call(&context, [&](const QString& error) { answer = error; });
    waitUntil([&] { return answer.has_value(); }, 15000);
    return answer.value_or(QStringLiteral("no answer"));
}

// Starts the program with its recording toolbar and takes the screen under the pointer (Return).
void recordFromToolbar(ProgramRun& program) {
    program.start({"--capture", "record"});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("toolbar shown")); }, 20000))
        << program.log().toStdString();
    spinEventLoop(500);
    ASSERT_TRUE(pressKeys(QStringLiteral("return")));
}

// A later start with --toolbar, as the desktop's shortcut runs it: handed over, it ends at once.
void runToolbarCommand() {
    ProgramRun later;
    later.start({"--toolbar"});
    ASSERT_TRUE(later.process.waitForFinished(15000));
    EXPECT_EQ(later.process.exitCode(), 0) << later.log().toStdString();
}

// The clipboard's image as another program pastes it; null when it offers none.
QImage pastedImage() {
    QTemporaryDir read;
    const QString pasted = read.filePath(QStringLiteral("pasted.png"));
    QProcess reader;
    reader.start(QStringLiteral(GLIMMERFRAME_TEST_WINDOWS), {QStringLiteral("paste"), pasted});
    if (!reader.waitForStarted()) return {};
    waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 15000);
    return reader.exitCode() == 0 ? QImage(pasted) : QImage();
}

} // namespace

TEST(WaylandProgram, TheDesktopShortcutRunsTheToolbarCommandAndGoesAwayCleanly) {
    if (desktop() != Desktop::gnome) GTEST_SKIP() << "GNOME's custom shortcuts";
    // A shortcut of the user's own, which must survive.
    gsettings({QStringLiteral("set"), listSchema, QStringLiteral("custom-keybindings"),
               DesktopShortcutBinding::stringArray({userEntry})});
    ASSERT_EQ(customKeybindings(), QStringList{userEntry});

    QTemporaryDir shots;
    ProgramRun program({{"didCompleteFirstLaunch", true},
                        {"saveFolder", shots.path()},
                        {"openEditorAfterCapture", false},
                        {"showNotifications", false},
                        {"autoCopy", false},
                        {"lastMode", "rectangle"}});
    program.start({"--at-login"});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("desktop portal:")); }, 20000))
        << program.log().toStdString();
    // The portal lists GlobalShortcuts, but no backend of this desktop implements it.
    EXPECT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("binds no global shortcuts")); }, 10000))
        << program.log().toStdString();

    const QString command = DesktopShortcutBinding::command(qEnvironmentVariable("GLIMMERFRAME_PROGRAM"));
    ASSERT_EQ(change([&](QObject* context, auto done) {
                  DesktopShortcutBinding::bind(QStringLiteral("<Control><Shift>Print"), command, context, done);
              }),
              QString());
    const auto bound = readBinding();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->accelerator, QStringLiteral("<Control><Shift>Print"));
    EXPECT_EQ(bound->command, command);
    EXPECT_EQ(customKeybindings(), (QStringList{userEntry, QLatin1String(DesktopShortcutBinding::path)}));
    // The tray's tool tip names the desktop's key, and stops naming it once it is gone.
    SettingsView::setOffersDesktopBinding(true);
    // The settings window offers GNOME's own shortcut here, not a line to copy.
    {
        SettingsView view(testSettings());
        auto* add = view.findChild<QPushButton*>(QStringLiteral("addDesktopShortcut"));
        ASSERT_TRUE(add);
        EXPECT_TRUE(waitUntil([&] { return !add->isHidden(); }, 15000));
        EXPECT_TRUE(view.findChild<QLineEdit*>(QStringLiteral("desktopShortcutLine"))->text().isEmpty());
    }
    StatusItemController tray(testSettings(), {});
    EXPECT_TRUE(waitUntil(
        [&] { return tray.toolTip() == QLatin1String("Glimmerframe (Ctrl+Shift+Print on the desktop)"); }, 15000))
        << tray.toolTip().toStdString();

    // The desktop runs the command on the key; the running program shows its toolbar.
    const QRegularExpression shown(R"(toolbar shown \d+ ms after activation \(2 display\(s\)\))");
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+shift+print")));
        opened = waitUntil([&] { return program.log().contains(shown); }, 8000);
    }
    EXPECT_TRUE(opened) << program.log().toStdString();
    // Escape closes the overlays, though the compositor gave the keyboard to the toolbar: the
    // key opens them again afterwards (a request during a session is refused as busy).
    const auto shownCount = [&] { return program.log().count(shown); };
    ASSERT_TRUE(pressKeys(QStringLiteral("escape")));
    spinEventLoop(500);
    ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+shift+print")));
    EXPECT_TRUE(waitUntil([&] { return shownCount() == 2; }, 10000)) << program.log().toStdString();
    ASSERT_TRUE(pressKeys(QStringLiteral("escape")));

    ASSERT_EQ(change([](QObject* context, auto done) { DesktopShortcutBinding::unbind(context, done); }), QString());
    EXPECT_FALSE(readBinding());
    EXPECT_EQ(customKeybindings(), QStringList{userEntry});
    tray.readDesktopBinding();
    EXPECT_TRUE(waitUntil([&] { return !tray.toolTip().contains(QLatin1String("on the desktop")); }, 15000))
        << tray.toolTip().toStdString();
}

// The notations the desktop and the program read: GNOME's accelerators, the array gsettings
// prints and takes, the command line quoted for the desktop's shell.
TEST(WaylandProgram, NotationsRoundTrip) {
    EXPECT_EQ(DesktopShortcutBinding::gnomeAccelerator(HotkeyPreset(HotkeyPreset::commandShift4).keyCode(),
                                                       HotkeyPreset(HotkeyPreset::commandShift4).modifierMask()),
              QStringLiteral("<Shift><Super>4"));
    const std::pair<const char*, const char*> shown[] = {{"<Control><Shift>Print", "Ctrl+Shift+Print"},
                                                         {"<Primary><Alt>s", "Ctrl+Alt+S"},
                                                         {"<Shift><Super>4", "Shift+Super+4"},
                                                         {"Print", "Print"}};
    for (const auto& [accelerator, person] : shown)
        EXPECT_EQ(DesktopShortcutBinding::displayName(QLatin1String(accelerator)), QLatin1String(person));
    EXPECT_EQ(DesktopShortcutBinding::parseStringArray(QStringLiteral("@as []")), QStringList());
    const QStringList odd{QStringLiteral("/a/"), QStringLiteral("/it's/"), QStringLiteral("/back\\slash/")};
    EXPECT_EQ(DesktopShortcutBinding::parseStringArray(DesktopShortcutBinding::stringArray(odd)), odd);
    EXPECT_EQ(DesktopShortcutBinding::command(QStringLiteral("/usr/bin/glimmerframe")),
              QStringLiteral("/usr/bin/glimmerframe --toolbar"));
    EXPECT_EQ(DesktopShortcutBinding::command(QStringLiteral("/opt/my apps/it's")),
              QStringLiteral("'/opt/my apps/it'\\''s' --toolbar"));
}

// sway's notation: its modifier names in the order its own configuration writes them, letters
// as their lower-case key names; other desktops get the key and the command described.
TEST(WaylandProgram, TheLineForSwayConfigurations) {
    const std::pair<HotkeyPreset::Value, const char*> lines[] = {
        {HotkeyPreset::commandShift4, "bindsym Mod4+Shift+4 exec /usr/bin/glimmerframe --toolbar"},
        {HotkeyPreset::commandShiftS, "bindsym Mod4+Shift+s exec /usr/bin/glimmerframe --toolbar"},
        {HotkeyPreset::controlShift4, "bindsym Ctrl+Shift+4 exec /usr/bin/glimmerframe --toolbar"},
        {HotkeyPreset::commandOptionShift4, "bindsym Mod4+Mod1+Shift+4 exec /usr/bin/glimmerframe --toolbar"},
        {HotkeyPreset::printScreen, "bindsym Print exec /usr/bin/glimmerframe --toolbar"}};
    for (const auto& [value, expected] : lines) {
        const HotkeyPreset preset(value);
        EXPECT_EQ(DesktopShortcutBinding::line(QStringLiteral("sway"), preset.keyCode(), preset.modifierMask(),
                                               QStringLiteral("/usr/bin/glimmerframe")),
                  QLatin1String(expected));
    }
    // sway reads quotes and $names of its own before the shell does.
    const std::pair<const char*, const char*> commands[] = {
        {"/opt/my apps/it's", "\"/opt/my apps/it's\" --toolbar"},
        {"/opt/a$b \"c\"\\d", "\"/opt/a\\$b \\\"c\\\"\\\\d\" --toolbar"}};
    for (const auto& [program, expected] : commands)
        EXPECT_EQ(DesktopShortcutBinding::swayCommand(QString::fromUtf8(program)), QString::fromUtf8(expected));
    const HotkeyPreset preset(HotkeyPreset::commandShift4);
    EXPECT_EQ(DesktopShortcutBinding::line(QStringLiteral("Hyprland"), preset.keyCode(), preset.modifierMask(),
                                           QStringLiteral("/usr/bin/glimmerframe")),
              QStringLiteral("<Shift><Super>4: /usr/bin/glimmerframe --toolbar"));
}

// On sway the settings window gives the line for sway's configuration, with a button copying it;
// put into the configuration, the key runs the running program's toolbar.
TEST(WaylandProgram, TheSettingsLineBindsTheKeyInSway) {
    if (desktop() != Desktop::sway) GTEST_SKIP() << "sway's configuration";
    // The program where its path needs quoting, as the key has to run it.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("Glimmer frame's"));
    ASSERT_TRUE(QFile::link(qEnvironmentVariable("GLIMMERFRAME_PROGRAM"), program));
    testSettings().hotkey.set(HotkeyPreset::commandShift4);
    SettingsView::setOffersDesktopBinding(true);
    SettingsView::setLoginItemProgram(program);
    SettingsView view(testSettings());
    auto* line = view.findChild<QLineEdit*>(QStringLiteral("desktopShortcutLine"));
    ASSERT_TRUE(line);
    ASSERT_TRUE(waitUntil([&] { return !line->text().isEmpty(); }, 15000));
    EXPECT_EQ(line->text(), QStringLiteral("bindsym Mod4+Shift+4 exec \"%1\" --toolbar").arg(program));
    EXPECT_FALSE(line->isHidden());
    // GNOME's settings are installed here, but no GNOME daemon would run the key.
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("addDesktopShortcut"))->isHidden());
    auto* copy = view.findChild<QPushButton*>(QStringLiteral("copyDesktopShortcutLine"));
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line->text());

    QFile configuration(qEnvironmentVariable("GLIMMERFRAME_SWAY_CONFIG_D") + QStringLiteral("/glimmerframe"));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write(line->text().toUtf8() + '\n');
    configuration.close();
    ASSERT_EQ(QProcess::execute(QStringLiteral("swaymsg"), {QStringLiteral("reload")}), 0);

    QTemporaryDir shots;
    ProgramRun running({{"didCompleteFirstLaunch", true},
                        {"saveFolder", shots.path()},
                        {"showNotifications", false},
                        {"lastMode", "rectangle"}});
    running.start({"--at-login"});
    ASSERT_TRUE(running.process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return running.log().contains(QLatin1String("desktop portal:")); }, 20000))
        << running.log().toStdString();
    // sway's portal lists GlobalShortcuts, but no backend of sway implements it.
    EXPECT_TRUE(waitUntil([&] { return running.log().contains(QLatin1String("binds no global shortcuts")); }, 10000))
        << running.log().toStdString();
    const QRegularExpression shown(R"(toolbar shown \d+ ms after activation \(2 display\(s\)\))");
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        ASSERT_TRUE(pressKeys(QStringLiteral("super+shift+4")));
        opened = waitUntil([&] { return running.log().contains(shown); }, 8000);
    }
    EXPECT_TRUE(opened) << running.log().toStdString();
    ASSERT_TRUE(pressKeys(QStringLiteral("escape")));
}

// Where the desktop cannot share the screen (sway's portal without GPU buffers), a recording
// ends at once with the reason, nothing half-made left in the folder.
TEST(WaylandProgram, ARecordingTheDesktopCannotShareEndsAtOnceWithTheReason) {
    if (desktop() != Desktop::sway) GTEST_SKIP() << "a desktop that cannot share the screen";
    QTemporaryDir movies;
    ProgramRun program(ProgramRun::recordingSettings(movies.path()));
    recordFromToolbar(program);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil(
        [&] {
            return program.log().contains(
                QLatin1String("recording not started: The desktop could not share the screen for recording"));
        },
        15000))
        << program.log().toStdString();
    EXPECT_FALSE(program.log().contains(QLatin1String("recording into")));
    EXPECT_EQ(program.process.state(), QProcess::Running);
    EXPECT_EQ(QDir(movies.path()).entryList(QDir::Files), QStringList());
}

// sway's portal asking what to share with a chooser that never returns, while it lives; the
// session's own portal comes back after it (ended with the session).
class UnansweredChooser {
public:
    UnansweredChooser() {
        QFile configuration(folder_.filePath(QStringLiteral("config")));
        if (!configuration.open(QIODevice::WriteOnly)) return;
        configuration.write("[screencast]\nchooser_type=dmenu\nchooser_cmd=sleep 600\n");
        configuration.close();
        asking_.start(portal(), {QStringLiteral("--replace"), QStringLiteral("-c"), configuration.fileName()});
        started_ = asking_.waitForStarted();
        spinEventLoop(1500); // it takes the portal's name over
    }
    ~UnansweredChooser() {
        QProcess::startDetached(portal(), {QStringLiteral("--replace")});
        spinEventLoop(1500);
    }
    UnansweredChooser(const UnansweredChooser&) = delete;
    UnansweredChooser& operator=(const UnansweredChooser&) = delete;

    bool started() const { return started_; }

private:
    static QString portal() { return QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"); }
    QTemporaryDir folder_;
    QProcess asking_;
    bool started_ = false;
};

// A desktop's question about what to share that nobody answers (sway's output chooser here
// never returns) ends the screen-cast request at its time limit with the reason, rather than
// holding the recording in its start for ever.
TEST(WaylandProgram, AScreenCastQuestionNobodyAnswersEndsAtItsTimeLimit) {
    if (desktop() != Desktop::sway) GTEST_SKIP() << "sway's portal and its chooser";
    UnansweredChooser chooser;
    ASSERT_TRUE(chooser.started());

    ScreenCastSession::Options options;
    options.persist = false;
    options.requestTimeoutMs = 3000;
    options.startTimeoutMs = 3000;
    QElapsedTimer clock;
    clock.start();
    const auto session = ScreenCastSession::open(QDBusConnection::sessionBus(), options);
    const qint64 took = clock.elapsed();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().code, ScreenCaptureError::notAvailable);
    EXPECT_TRUE(session.error().description.contains(QLatin1String("did not answer")))
        << session.error().description.toStdString();
    EXPECT_LT(took, 10000);
}

// The user stops the recording (here a later "--toolbar", as the shortcut bound to it does)
// while the desktop still asks what to share (GNOME's dialog, with no answer kept from before;
// sway's chooser): the question is closed and the recording ends at once, quietly, with nothing
// in the folder, rather than starting when the user answers.
TEST(WaylandProgram, AStopWhileTheDesktopAsksWhatToShareCancelsTheRecording) {
    std::optional<UnansweredChooser> chooser;
    if (desktop() == Desktop::sway) {
        chooser.emplace();
        ASSERT_TRUE(chooser->started());
    }

    QTemporaryDir movies;
    ProgramRun program(ProgramRun::recordingSettings(movies.path()));
    recordFromToolbar(program);
    if (HasFatalFailure()) return;
    // The chooser is up (its request waits): longer than it takes the portal to answer otherwise.
    spinEventLoop(2000);
    ASSERT_FALSE(program.log().contains(QLatin1String("recording not started"))) << program.log().toStdString();

    QElapsedTimer clock;
    clock.start();
    runToolbarCommand();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil(
        [&] { return program.log().contains(QLatin1String("recording cancelled before it started")); }, 10000))
        << program.log().toStdString();
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(program.log().contains(QLatin1String("screen cast: cancelled while waiting for the desktop")))
        << program.log().toStdString();
    // The desktop's portal backend lives on (a Request.Close during GNOME 43's share dialog
    // brought it down within a second or two).
    spinEventLoop(3000);
    const QString backend = desktop() == Desktop::gnome ? QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")
                                                        : QStringLiteral("org.freedesktop.impl.portal.desktop.wlr");
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(backend));
    EXPECT_FALSE(program.log().contains(QLatin1String("recording into")));
    EXPECT_FALSE(program.log().contains(QLatin1String("recording not started"))) << "no alert, no refusal";
    EXPECT_EQ(program.log().count(QLatin1String("toolbar shown")), 1) << "the second start stopped, it opened nothing";
    EXPECT_EQ(program.process.state(), QProcess::Running);
    EXPECT_EQ(QDir(movies.path()).entryList(QDir::Files), QStringList());

    if (desktop() == Desktop::gnome) {
        // The share dialog is gone and the desktop answers the next capture (sway's portal here
        // still waits for its chooser).
        runToolbarCommand();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(waitUntil([&] { return program.log().count(QLatin1String("toolbar shown")) == 2; }, 20000))
            << program.log().toStdString();
        ASSERT_TRUE(pressKeys(QStringLiteral("escape")));
        // GNOME 43's portal backend goes down when a program whose share dialog it showed quits
        // (whether the dialog was answered, closed or left open), and comes back on the next call:
        // the tests after this one find it answering again.
        program.process.terminate();
        program.process.waitForFinished(10000);
        bool answers = false;
        for (int attempt = 0; attempt < 3 && !answers; ++attempt) answers = !portalScreenshot().isNull();
        EXPECT_TRUE(answers) << "the desktop's screenshots after the program quit";
    }
}

// The desktop remembers an earlier "allow" (a restore token in the settings), so the recording
// starts without asking; the second start stops it rather than opening anything.
TEST(WaylandProgram, RecordsTheScreenUntilALaterStartWithToolbar) {
    if (desktop() != Desktop::gnome) GTEST_SKIP() << "a desktop that shares the screen";
    QProcess seed;
    seed.start(QStringLiteral(GLIMMERFRAME_SEED_RECORD_TOKEN), QStringList());
    ASSERT_TRUE(seed.waitForFinished(30000));
    const QString token = QString::fromLatin1(seed.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(token.isEmpty()) << seed.readAllStandardError().toStdString();

    QTemporaryDir movies;
    ProgramRun program(
        ProgramRun::recordingSettings(movies.path(), {{QStringLiteral("screencastRestoreToken"), token}}));
    recordFromToolbar(program);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("recording into")); }, 20000))
        << program.log().toStdString();
    spinEventLoop(3000);

    runToolbarCommand();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("recording saved as")); }, 20000))
        << program.log().toStdString();
    EXPECT_EQ(program.log().count(QLatin1String("toolbar shown")), 1) << "the second start stopped, it opened nothing";

    const QStringList files = QDir(movies.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,width,height:format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1"), QDir(movies.path()).filePath(files[0])});
    ASSERT_TRUE(probe.waitForFinished(15000));
    const QString facts = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(facts.contains(QLatin1String("codec_name=h264"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QLatin1String("width=1920\nheight=1080"))) << facts.toStdString();
    const QRegularExpression duration(QStringLiteral(R"(duration=([0-9.]+))"));
    EXPECT_GT(duration.match(facts).captured(1).toDouble(), 2.0) << facts.toStdString();
}

// "--capture fullscreen" leaves no window of the program focused, and the desktop gives the
// clipboard only to the focused program: the capture is saved at once and reaches the clipboard
// when the editor it opens in has the focus; with no editor to open, the program says it was not
// copied, and why, and the clipboard offers no picture of it.
TEST(WaylandProgram, AFullScreenCaptureFromTheCommandLineReachesTheClipboardThroughItsEditorOrSaysItDidNot) {
    for (const bool openEditor : {false, true}) {
        SCOPED_TRACE(openEditor ? "the editor opens" : "no editor");
        QTemporaryDir shots;
        ProgramRun program({{"didCompleteFirstLaunch", true},
                            {"saveFolder", shots.path()},
                            {"openEditorAfterCapture", openEditor},
                            {"showNotifications", true},
                            {"autoCopy", true}});
        program.start({"--capture", "fullscreen"});
        ASSERT_TRUE(program.process.waitForStarted());
        const auto saved = [&] { return QDir(shots.path()).entryList(QDir::Files); };
        ASSERT_TRUE(waitUntil([&] { return saved().size() == 1; }, 30000)) << program.log().toStdString();
        const QImage shot(QDir(shots.path()).filePath(saved().first()));
        ASSERT_EQ(shot.size(), QSize(1920, 1080));

        if (!openEditor) {
            EXPECT_TRUE(waitUntil(
                [&] { return program.log().contains(QLatin1String("capture was not copied to the clipboard: ")); },
                10000))
                << program.log().toStdString();
            EXPECT_TRUE(pastedImage().isNull()) << "nothing of the capture to paste";
            continue;
        }
        EXPECT_TRUE(waitUntil(
            [&] { return program.log().contains(QLatin1String("copied to the clipboard as a window of ours took")); },
            20000))
            << program.log().toStdString();
        // sway takes the clipboard only with the serial of a real press: the one made again at
        // the first key in the editor carries it.
        if (desktop() == Desktop::sway) {
            ASSERT_TRUE(pressKeys(QStringLiteral("shift")));
        }
        const QImage pasted = pastedImage();
        ASSERT_EQ(pasted.size(), shot.size()) << program.log().toStdString();
        EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), shot.convertToFormat(QImage::Format_RGB32));
    }
}
