// The switch of the desktop's screenshot shortcuts against real GSettings
// schemas (GNOME Shell's from Debian's gnome-shell-common, and a schema in the
// older settings daemon's shape), with a keyfile backend in a temporary folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/tray/SystemShortcuts.h"
#include "platform/SystemLog.h"
#include "support/LogCapture.h"
#include "support/QtTestSupport.h"

namespace {

const char* shellSchema = "org.gnome.shell.keybindings";
// The four shell keys the tests expect to be emptied by disable and restored by enable.
const char* shellKeys[] = {"screenshot", "screenshot-window", "show-screenshot-ui", "show-screen-recording-ui"};

// GSettings of a fresh user: stored values in a keyfile under a temporary
// XDG_CONFIG_HOME, schemas from the system unless told otherwise.
struct Desktop {
    // config receives the keyfile; data receives schemas only when useOnlySchemas is called.
    QTemporaryDir config;
    QTemporaryDir data;
    // XDG_DATA_DIRS is read as the object is built, before useOnlySchemas can change it, so the
    // destructor can restore it or unset it.
    QByteArray savedDataDirs = qgetenv("XDG_DATA_DIRS");

    Desktop() {
        // Every gsettings process and the code under test now read and write stored values only in
        // this folder; with GSETTINGS_SCHEMA_DIR unset, schemas come from the XDG data
        // directories.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qunsetenv("GSETTINGS_SCHEMA_DIR");
    }
    ~Desktop() {
        if (savedDataDirs.isNull())
            qunsetenv("XDG_DATA_DIRS");
        else
            qputenv("XDG_DATA_DIRS", savedDataDirs);
        qunsetenv("GSETTINGS_SCHEMA_DIR");
    }

    // Only the schemas compiled from xml (none when empty) exist.
    void useOnlySchemas(const QString& xml) {
        // GLib looks for compiled schemas in glib-2.0/schemas under each XDG data directory;
        // making this the only one hides the system's schemas.
        const QString folder = data.path() + "/glib-2.0/schemas";
        QDir().mkpath(folder);
        qputenv("XDG_DATA_DIRS", data.path().toUtf8());
        // With no XML the folder holds no compiled schema, so no schema exists at all.
        if (xml.isEmpty()) return;
        QFile file(folder + "/test.gschema.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml.toUtf8());
        file.close();
        // glib-compile-schemas compiles the folder's XML; a non-zero exit fails the test.
        ASSERT_EQ(QProcess::execute("glib-compile-schemas", {folder}), 0);
    }

    // gsettings prints a value in GVariant text, such as "'Print'" for a string or
    // "['<Alt>Print']" for a list; the trailing newline is trimmed off.
    static QString get(const QString& schema, const QString& key) {
        QProcess process;
        process.start("gsettings", {"get", schema, key});
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    static void set(const QString& schema, const QString& key, const QString& value) {
        ASSERT_EQ(QProcess::execute("gsettings", {"set", schema, key, value}), 0);
    }
    QByteArray keyfile() const {
        // Empty when the backend has stored nothing, which is how the tests see that no value was
        // written.
        QFile file(config.path() + "/glib-2.0/settings/keyfile");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// An empty string list prints as "@as []" when its type has to be spelled out, or as "[]"; both
// are accepted.
bool isEmptyList(const QString& value) { return value == "@as []" || value == "[]"; }

} // namespace

TEST(SystemShortcuts, GnomeShellBindingsTurnOffAndComeBackAsTheyWere) {
    Desktop desktop;
    ASSERT_FALSE(Desktop::get(shellSchema, "screenshot").isEmpty())
        << "GNOME Shell's schemas are missing: install gnome-shell-common";
    // One binding of the user's own, the others at the desktop's defaults.
    Desktop::set(shellSchema, "screenshot-window", "['<Super><Alt>w']");
    // The keyfile now holds only the user's own binding; it is compared after enable to show that
    // defaults were not written back as explicit values.
    const QByteArray original = desktop.keyfile();
    QStringList before;
    for (const char* key : shellKeys) before << Desktop::get(shellSchema, key);
    EXPECT_FALSE(SystemShortcuts::areDisabled());

    // Each action runs twice: after two disables in a row, enabling still brings back the original
    // bindings, and a repeated enable changes nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto result = SystemShortcuts::run(SystemShortcuts::Action::disable);
        EXPECT_TRUE(result.success) << result.output.toStdString();
        for (const char* key : shellKeys) EXPECT_TRUE(isEmptyList(Desktop::get(shellSchema, key))) << key;
        EXPECT_TRUE(SystemShortcuts::areDisabled());
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto result = SystemShortcuts::run(SystemShortcuts::Action::enable);
        EXPECT_TRUE(result.success) << result.output.toStdString();
        QStringList after;
        for (const char* key : shellKeys) after << Desktop::get(shellSchema, key);
        EXPECT_EQ(after, before);
        EXPECT_FALSE(SystemShortcuts::areDisabled());
    }
    EXPECT_EQ(desktop.keyfile(), original) << "defaults stay defaults, the user's binding comes back";

    // One binding still on is enough for "not disabled".
    ASSERT_TRUE(SystemShortcuts::run(SystemShortcuts::Action::disable).success);
    Desktop::set(shellSchema, "show-screenshot-ui", "['Print']");
    EXPECT_FALSE(SystemShortcuts::areDisabled());
    Desktop::set(shellSchema, "show-screenshot-ui", "['']");
    EXPECT_TRUE(SystemShortcuts::areDisabled()) << "[''] binds nothing either";
}

TEST(SystemShortcuts, TheOlderSettingsDaemonSchemaWithTextAndListKeys) {
    Desktop desktop;
    // The schema mixes a string key with list keys, plus one key that has nothing to do with
    // screenshots and must be left alone.
    desktop.useOnlySchemas(R"(<schemalist>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="screenshot" type="s"><default>'Print'</default></key>
    <key name="window-screenshot" type="as"><default>['&lt;Alt&gt;Print']</default></key>
    <key name="area-screenshot" type="as"><default>['&lt;Shift&gt;Print']</default></key>
    <key name="volume-up" type="as"><default>['AudioRaiseVolume']</default></key>
  </schema>
</schemalist>)");
    const QString schema = "org.gnome.settings-daemon.plugins.media-keys";
    ASSERT_EQ(Desktop::get(schema, "screenshot"), "'Print'");

    const auto disabled = SystemShortcuts::run(SystemShortcuts::Action::disable);
    EXPECT_TRUE(disabled.success) << disabled.output.toStdString();
    // A string key is emptied to '' and a list key to an empty list.
    EXPECT_EQ(Desktop::get(schema, "screenshot"), "''");
    EXPECT_TRUE(isEmptyList(Desktop::get(schema, "area-screenshot")));
    EXPECT_EQ(Desktop::get(schema, "volume-up"), "['AudioRaiseVolume']") << "not a screenshot key";
    EXPECT_TRUE(SystemShortcuts::areDisabled());

    EXPECT_TRUE(SystemShortcuts::run(SystemShortcuts::Action::enable).success);
    EXPECT_EQ(Desktop::get(schema, "screenshot"), "'Print'");
    // Enable brings back the defaults of both the string key and the list key.
    EXPECT_EQ(Desktop::get(schema, "window-screenshot"), "['<Alt>Print']");
    EXPECT_FALSE(SystemShortcuts::areDisabled());
}

TEST(SystemShortcuts, ADesktopWithoutTheSchemasFailsWithTheScriptsMessage) {
    Desktop desktop;
    // An empty schema folder means neither the shell schema nor the older one exists.
    desktop.useOnlySchemas({});
    EXPECT_FALSE(SystemShortcuts::areDisabled());
    for (auto action : {SystemShortcuts::Action::disable, SystemShortcuts::Action::enable}) {
        const auto result = SystemShortcuts::run(action);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.output.startsWith("This desktop has no GNOME screenshot shortcut settings"))
            << result.output.toStdString();
    }
}

TEST(SystemShortcuts, AMissingScriptFailsAndStartsNothing) {
    // Run from the build folder, the script of the source tree is found.
    EXPECT_TRUE(SystemShortcuts::scriptPath().endsWith("/resources/system-shortcuts.sh"))
        << SystemShortcuts::scriptPath().toStdString();

    Desktop desktop;
    LogCapture log;
    // An empty path, a path that does not exist and a folder are all refused with the same
    // message, before anything is run.
    for (const QString& path : {QString(), QString("/nonexistent/system-shortcuts.sh"), desktop.config.path()}) {
        const auto result = SystemShortcuts::run(SystemShortcuts::Action::disable, path);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.output, "system-shortcuts.sh is missing from the app bundle.");
    }
    // No log line means no script was started.
    EXPECT_TRUE(log.lines.empty()) << "a started script is logged when it ends: " << log.lines.front();
    // Nothing was written to settings either.
    EXPECT_TRUE(desktop.keyfile().isEmpty());
}

TEST(SystemShortcuts, AFailingScriptReportsItsOutputAndErrorsTogether) {
    QTemporaryDir folder;
    const QString script = folder.path() + "/system-shortcuts.sh";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script echoes its argument on stdout and one line on stderr, then exits 1; the result
    // must join both streams in order and the log must name the action and the status.
    file.write("echo \"asked to $1\"\necho 'no permission' >&2\nexit 1\n");
    file.close();
    LogCapture log;
    const auto result = SystemShortcuts::run(SystemShortcuts::Action::enable, script);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.output, "asked to enable\nno permission\n");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Glimmerframe: system-shortcuts.sh enable exited with status 1"});
}
