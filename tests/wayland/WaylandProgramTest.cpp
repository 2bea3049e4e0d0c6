// The program on a Wayland desktop whose portal binds no global shortcuts (GNOME 43): its
// shortcut becomes a desktop custom shortcut running "glimmerframe --toolbar", added beside the
// user's own and removed without touching them; a key press then opens the toolbar of the
// running program. And the program recording a screen: started by "--capture record", stopped
// by a later "--toolbar", the movie checked with ffprobe. And a capture from the command line,
// which finds no window of the program focused, on its way to the clipboard.
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/tray/DesktopShortcutBinding.h"
#include "app/tray/SettingsView.h"
#include "app/tray/StatusItemController.h"
#include "core/HotkeyPreset.h"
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

// The desktop remembers an earlier "allow" (a restore token in the settings), so the recording
// starts without asking; the second start stops it rather than opening anything.
TEST(WaylandProgram, RecordsTheScreenUntilALaterStartWithToolbar) {
    QProcess seed;
    seed.start(QStringLiteral(GLIMMERFRAME_SEED_RECORD_TOKEN), QStringList());
    ASSERT_TRUE(seed.waitForFinished(30000));
    const QString token = QString::fromLatin1(seed.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(token.isEmpty()) << seed.readAllStandardError().toStdString();

    QTemporaryDir movies;
    ProgramRun program({{"didCompleteFirstLaunch", true},
                        {"saveFolder", movies.path()},
                        {"lastRecordTarget", "fullscreen"},
                        {"recordingDelay", 0},
                        {"screencastRestoreToken", token},
                        {"autoCopy", false},
                        {"showNotifications", false}});
    program.start({"--capture", "record"});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("toolbar shown")); }, 20000))
        << program.log().toStdString();
    spinEventLoop(500);
    ASSERT_TRUE(pressKeys(QStringLiteral("return"))); // records the screen under the pointer
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("recording into")); }, 20000))
        << program.log().toStdString();
    spinEventLoop(3000);

    ProgramRun second;
    second.start({"--toolbar"});
    ASSERT_TRUE(second.process.waitForFinished(15000));
    EXPECT_EQ(second.process.exitCode(), 0) << second.log().toStdString();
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
        const QImage pasted = pastedImage();
        ASSERT_EQ(pasted.size(), shot.size()) << program.log().toStdString();
        EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), shot.convertToFormat(QImage::Format_RGB32));
    }
}
